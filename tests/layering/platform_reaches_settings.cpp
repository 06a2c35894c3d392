// Must not build: the platform is the ground floor.
#include "settings/setup_data.h"
