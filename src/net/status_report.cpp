/*
 * Records each text that passed the level as the last status, then hands it to OnStatus unless
 * silenced or unassigned.
 */
#include "net/status_report.h"

void TStatusReport::Deliver(std::string_view text) {
    last_ = text;
    if (!silenced_ && onStatus_)
        onStatus_(last_);
}
