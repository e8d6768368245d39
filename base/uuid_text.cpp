/*
 * Draws random UUIDs through libuuid and returns their upper-case text form.
 */
#include "base/uuid_text.h"

#include <uuid/uuid.h>

namespace talvo {

std::string randomUpperUUID() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  char text[37];
  uuid_unparse_upper(uuid, text);
  return text;
}

}  // namespace talvo
