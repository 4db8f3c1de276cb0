#pragma once
// The window's controls as tests reach them: by object name, as a user's tools would.

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <memory>

namespace wanolog::test {

// The window's descendant of that type and object name; nullptr while it is not built.
template <class T> T* Find(const QWidget* window, const char* name) {
    return window->findChild<T*>(QString::fromLatin1(name));
}

template <class T, class W> T* Find(const std::unique_ptr<W>& window, const char* name) {
    return Find<T>(static_cast<const QWidget*>(window.get()), name);
}

} // namespace wanolog::test
