// Shared test fixtures live in headers; this unit gives the library a body.
#include "support/RecordingDesktop.h"
