// Must not build: the transport and the POP3 client never reach the windows.
#include "ui/main_window.h"
