// Memory for a whole decoded raw plane. A plane of tens of megabytes is touched page by page
// as it is written; with small pages that is one page fault per 4 KB, which on a virtual
// machine can cost more than the decoding itself. Planes of at least a large page are
// therefore advised to the system as wanting large pages (only advice: where the system
// declines, small pages serve and nothing changes but the time).
#pragma once

#include <cstddef>

namespace vekerawinput {

// Advises the large pages that lie wholly inside [data, data + bytes); nothing for less than
// one large page or a null pointer. Call it before the memory is first written.
void AdviseLargePages(void* data, size_t bytes);

}  // namespace vekerawinput
