// The static site serves its page as files of its own: the answer function holds none of them.
#include "server/embedded.h"

namespace vmlab {
const EmbeddedFile web_files[] = {{"", {}}};
const std::size_t web_files_count = 0;
}  // namespace vmlab
