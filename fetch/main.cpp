// wanolog-fetch: one HTTP GET for Wanolog, run as a short-lived child process so that the
// tray program never maps libcurl, its TLS stack and their thirty-odd libraries (megabytes
// of memory held for months, and time at every start-up).
//
//   wanolog-fetch <timeout-ms> <max-body> [4|6]     the URL arrives on standard input
//
// The request goes over IPv4 only (4, the default) or IPv6 only (6); an https URL's
// certificate and host name are checked against the system's CA store (its hashed folder).
// The URL is read from standard input rather than the command line, so credentials in it
// never show in the process list. Exit status 0: the final reply was 2xx and its body
// (cut once it holds <max-body> bytes; -1 = no cut) is on standard output. Exit status 1:
// no document (transfer failed, non-2xx status). Exit status 2: bad use or set-up failure.
// On failure standard error holds one line "wanolog-fetch: <reason>", the reason in words
// the program shows to the user as they stand ("connection refused", "HTTP status 503").
// Over IPv6 a machine without a route to the public IPv6 internet gets "no IPv6 route".
//
// Standard input may instead ask the router for its public address ("router ...",
// fetch/RouterAsk.h): the same exit statuses, the answer on standard output as one line.
#include "fetch/RouterAsk.h"
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char* const csUserAgent = "Mozilla/4.0";
const char* const csAccept = "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
const char* const csPragma = "Pragma: no-cache";
const char* const csProtocols = "http,https";
constexpr size_t kMaxUrl = 64 * 1024;
// The system's CA store as a folder of certificates named by their subject's hash
// (update-ca-certificates keeps it).
const char* const csCaFolder = "/etc/ssl/certs";
// FetchClient.h's kNoIpv6Route: the engine compares the text.
const char* const csNoIpv6Route = "no IPv6 route";

struct TBody {
    std::string sData;
    long iMax = -1;
    bool fCut = false;
};

size_t WriteCb(char* data, size_t size, size_t count, void* userp) {
    auto* body = static_cast<TBody*>(userp);
    const size_t len = size * count;
    body->sData.append(data, len);
    if (body->iMax >= 0 && body->sData.size() >= size_t(body->iMax)) {
        body->fCut = true;
        return CURL_WRITEFUNC_ERROR; // the rest is never read
    }
    return len;
}

bool ParseLong(const char* text, long low, long& value) {
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low)
        return false;
    value = v;
    return true;
}

int Fail(int code, const char* what, const char* why = nullptr) {
    std::fprintf(stderr, "wanolog-fetch: %s%s%s\n", what, why ? ": " : "", why ? why : "");
    return code;
}

// A system error text as part of a sentence: "Connection refused" -> "connection refused".
std::string LowerFirst(const char* text) {
    std::string s = text ? text : "";
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z'))
        s[0] = char(s[0] - 'A' + 'a');
    return s;
}

// How far the reply's header came: libcurl hands it over line by line, and a header is
// whole only once its blank line has arrived.
struct THeader {
    bool fStarted = false; // a status line arrived
    bool fDone = false;    // ... and the blank line after the last header line
};

size_t HeaderCb(char* data, size_t size, size_t count, void* userp) {
    auto* header = static_cast<THeader*>(userp);
    const size_t len = size * count;
    const std::string line(data, len);
    if (line == "\r\n" || line == "\n") {
        header->fDone = true;
    } else if (line.compare(0, 5, "HTTP/") == 0) {
        // Each reply of a redirect or a 1xx starts a header of its own.
        header->fStarted = true;
        header->fDone = false;
    }
    return len;
}

// The short reason of a certificate the peer's could not be trusted with.
std::string CertificateReason(CURL* easy) {
    long verify = 0;
    curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
    switch (verify) {
    case 0: // OpenSSL trusted the chain: libcurl's own check of the host name failed
    case 1: // the same in libcurl 7.x, which marks the result unknown (!X509_V_OK) until then
        return "certificate is for another name";
    case 9: // X509_V_ERR_CERT_NOT_YET_VALID
        return "certificate not yet valid";
    case 10: // X509_V_ERR_CERT_HAS_EXPIRED
        return "certificate expired";
    case 62: // X509_V_ERR_HOSTNAME_MISMATCH
        return "certificate is for another name";
    default:
        return "certificate not trusted";
    }
}

// Whether the system knows a route to a global unicast IPv6 address (2000::/3). A UDP
// socket's connect() only looks the route up; nothing is sent.
bool HasIpv6Route() {
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false; // no IPv6 in this kernel at all
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(53);
    to.sin6_addr.s6_addr[0] = 0x20; // 2000::1
    to.sin6_addr.s6_addr[15] = 1;
    const bool routed = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    ::close(fd);
    return routed;
}

// Whether a request over IPv6 failed for want of a route rather than at the server: the
// connect was turned away by the kernel itself, or the name or the connection failed on a
// machine without a route. A refused connection had an answer, so a route.
bool NoIpv6Route(CURLcode result, long osErrno) {
    if (result == CURLE_COULDNT_CONNECT) {
        if (osErrno == ENETUNREACH || osErrno == EADDRNOTAVAIL)
            return true;
        if (osErrno == ECONNREFUSED)
            return false;
    } else if (result != CURLE_COULDNT_RESOLVE_HOST) {
        return false;
    }
    return !HasIpv6Route();
}

// Why a transfer ended without a document, for the user: one table of libcurl's outcomes.
// Library texts (OpenSSL's error strings, libcurl's error buffer) never reach the user.
std::string Reason(CURL* easy, CURLcode result, const THeader& header, int family) {
    long osErrno = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    const char* ip = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip);
    const bool connected = ip && *ip;
    // A reply whose header began and never ended: cut short, or too large to take.
    const bool headerCut = connected && !header.fDone;
    if (family == 6 && NoIpv6Route(result, osErrno))
        return csNoIpv6Route;
    switch (int(result)) {
    case CURLE_OK: // only when the header never ended: closed in the middle of it
        return "the reply ended early";
    case CURLE_OPERATION_TIMEDOUT:
        return "timed out";
    case CURLE_COULDNT_RESOLVE_HOST:
        return "host name not found";
    case CURLE_COULDNT_CONNECT:
        // ECONNREFUSED gives "connection refused", ENETUNREACH "network is unreachable" ...
        return osErrno ? LowerFirst(std::strerror(int(osErrno))) : "could not connect";
    case CURLE_TOO_MANY_REDIRECTS:
        return "too many redirects";
    case CURLE_GOT_NOTHING:
        return header.fStarted ? "the reply ended early" : "closed without a reply";
    case CURLE_PARTIAL_FILE:
        return "the reply ended early";
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        if (header.fStarted)
            return "the reply ended early";
        return osErrno ? "connection broken: " + LowerFirst(std::strerror(int(osErrno)))
                       : "connection broken";
    case CURLE_UNSUPPORTED_PROTOCOL:
        // Also what libcurl says of a reply with no status line (HTTP/0.9) or a status
        // it cannot read; a refused URL scheme is found before any connection.
        return connected && status == 0 ? "the reply is not HTTP" : "not an http URL";
    case CURLE_WEIRD_SERVER_REPLY:
        return "the reply is not HTTP";
    case CURLE_OUT_OF_MEMORY:
        // libcurl before 8.6 calls a header line past its limit (100 KB) out of memory.
#if LIBCURL_VERSION_NUM >= 0x080600
    case CURLE_TOO_LARGE:
#endif
        return headerCut ? "the reply's header is too large" : "out of memory";
    case CURLE_URL_MALFORMAT:
        return "malformed URL";
    case CURLE_PEER_FAILED_VERIFICATION:
        return "secure connection failed: " + CertificateReason(easy);
    case CURLE_SSL_CACERT_BADFILE:
        return "secure connection failed: no trusted certificates on this machine";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
        return "secure connection failed: handshake failed";
    default:
        return LowerFirst(curl_easy_strerror(result));
    }
}

int Fetch(const std::string& url, long timeoutMs, long maxBody, int family) {
    CURL* easy = curl_easy_init();
    if (!easy)
        return Fail(2, "the request could not be created");
    curl_slist* headers = nullptr;
    for (const char* h : {csAccept, csPragma}) {
        curl_slist* more = curl_slist_append(headers, h);
        if (!more) {
            curl_slist_free_all(headers);
            curl_easy_cleanup(easy);
            return Fail(2, "the request could not be created");
        }
        headers = more;
    }

    TBody body;
    body.iMax = maxBody;
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(easy, option, value);
    };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
    set(CURLOPT_USERAGENT, csUserAgent);
    set(CURLOPT_HTTPHEADER, headers);
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 5L);
    set(CURLOPT_TIMEOUT_MS, timeoutMs < 1 ? 1L : timeoutMs); // 0 would mean no limit at all
    set(CURLOPT_IPRESOLVE, long(family == 6 ? CURL_IPRESOLVE_V6 : CURL_IPRESOLVE_V4));
    // The chain against the system's CA store, and the name. The store is read through its
    // hashed folder, where OpenSSL opens only the issuer the server names; the bundle file,
    // libcurl's default beside it, would be parsed whole (every certificate of it) at each
    // request, several times the cost of the handshake.
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, csCaFolder);
    // An empty proxy also overrides http_proxy, ALL_PROXY and friends.
    set(CURLOPT_PROXY, "");
    set(CURLOPT_PROTOCOLS_STR, csProtocols);
    set(CURLOPT_REDIR_PROTOCOLS_STR, csProtocols);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_WRITEFUNCTION, &WriteCb);
    set(CURLOPT_WRITEDATA, &body);
    THeader header;
    set(CURLOPT_HEADERFUNCTION, &HeaderCb);
    set(CURLOPT_HEADERDATA, &header);
    int code = 1;
    if (rc != CURLE_OK) {
        code = Fail(2, "the request could not be set up", curl_easy_strerror(rc));
    } else {
        const CURLcode result = curl_easy_perform(easy);
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        const bool cut = result == CURLE_WRITE_ERROR && body.fCut;
        if ((result != CURLE_OK && !cut) || (result == CURLE_OK && !header.fDone)) {
            code = Fail(1, Reason(easy, result, header, family).c_str());
        } else if (status < 200 || status > 299) {
            char text[32];
            std::snprintf(text, sizeof text, "HTTP status %ld", status);
            code = Fail(1, text);
        } else if (!body.sData.empty() && std::fwrite(body.sData.data(), 1, body.sData.size(),
                                                      stdout) != body.sData.size()) {
            code = Fail(1, "the reply could not be passed on", std::strerror(errno));
        } else if (std::fflush(stdout) != 0) {
            code = Fail(1, "the reply could not be passed on", std::strerror(errno));
        } else {
            code = 0;
        }
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return code;
}

} // namespace

int main(int argc, char* argv[]) {
    // Never outlive the program that asked: a request nobody waits for is dropped.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        return 2;

    long timeoutMs = 0, maxBody = 0;
    const bool familyOk =
        argc == 3 ||
        (argc == 4 && (std::strcmp(argv[3], "4") == 0 || std::strcmp(argv[3], "6") == 0));
    if (!familyOk || !ParseLong(argv[1], 0, timeoutMs) || !ParseLong(argv[2], -1, maxBody))
        return Fail(2, "usage: wanolog-fetch <timeout-ms> <max-body> [4|6] < url");
    const int family = argc == 4 && argv[3][0] == '6' ? 6 : 4;

    std::string url;
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) {
        url.append(chunk, got);
        if (url.size() > kMaxUrl)
            return Fail(2, "the URL is too long");
    }
    if (std::ferror(stdin))
        return Fail(2, "the URL could not be read");
    if (url.find('\0') != std::string::npos)
        return Fail(2, "the URL holds a NUL character");
    if (wanolog_fetch::IsRouterRequest(url)) {
        if (family != 4)
            return Fail(2, "the router is asked over IPv4 only");
        // The libraries' own waits are bounded; this bounds the rest (a description or a
        // control URL that answers slowly) by the request's time-out.
        signal(SIGALRM, [](int) {
            static const char text[] = "wanolog-fetch: no router answers\n";
            (void)!write(STDERR_FILENO, text, sizeof text - 1);
            _exit(1);
        });
        alarm(unsigned((timeoutMs + 999) / 1000));
        return wanolog_fetch::AskRouter(url);
    }

    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return Fail(2, "libcurl could not be initialised");
    const int code = Fetch(url, timeoutMs, maxBody, family);
    curl_global_cleanup();
    return code;
}
