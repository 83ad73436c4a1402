// CURLOPT_MIMEPOST: a form of parts built with libcurl's MIME API from a
// script array, owned by the handle record.
#pragma once

#include <tarsk/tarsk.h>

#include "easy.h"
#include "options.h"

namespace kcurl {

// Each element of the array is one part, an array with "name" and one of
// "data" (bytes), "file" (a path, or a curl_upload value), and optionally
// "type", "filename", "encoder" and "headers" (an array of lines). null
// drops the form. Refused after a warning: a malformed part, a path refused
// under the restrictions, or a handle whose transfer runs (it may be
// reading the form it has).
[[nodiscard]] option_result set_mime_post(transfer_handle *ch, kval **value);

}  // namespace kcurl
