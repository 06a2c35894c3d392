// Must not build: the POP3 client hands out header lines; it does not decode them.
#include "mail/jpconv.h"
