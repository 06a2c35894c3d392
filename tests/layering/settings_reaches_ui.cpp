// Must not build: the settings file knows nothing of the dialog that edits it.
#include "ui/config_dialog.h"
