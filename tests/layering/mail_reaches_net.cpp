// Must not build: decoding works on text, never on a connection.
#include "net/pop3_client.h"
