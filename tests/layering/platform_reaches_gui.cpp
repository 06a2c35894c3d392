// Must not build: the core of the platform has no windows.
#include "gui/message_boxes.h"
