/*
 * Gives the range error its fixed message, converted to Shift_JIS.
 */
#include "platform/exception.h"

#include "platform/sjis_codec.h"

ERangeError::ERangeError() : Exception(Sjis("範囲チェックエラー")) {}
