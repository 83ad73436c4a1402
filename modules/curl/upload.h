// Files a post array uploads: curl_upload makes a "cURL upload" resource
// naming a local file, and the option dispatcher turns such a value of a
// CURLOPT_POSTFIELDS array into a file part, checking the path then.
#pragma once

#include <tarsk/tarsk.h>

namespace kcurl {

// Resource type number, written once by module startup.
extern int upload_resource_type;

// Copies in request memory; content_type and upload_name are null when not
// given (libcurl then guesses the type and sends the path's last part).
struct upload_file {
  char *path;
  char *content_type;
  char *upload_name;
};

// Destructor of the "cURL upload" resource type.
void release_upload_file(kovo_rsrc_list_entry *entry);
// The upload behind a live "cURL upload" value, or null for any other value.
const upload_file *find_upload_file(const kval *value);

}  // namespace kcurl
