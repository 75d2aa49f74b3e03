// Deleting a file, as DOS does it: a file only, never a folder, found by its
// name with the letter-case fallback of the other file calls.
#include <cerrno>
#include <unistd.h>

#include "pc.h"
#include "pc/files.h"

namespace pc {

int remove(const char* name) {
    if (!name) {
        errno = EINVAL;
        return -1;
    }
    return ::unlink(dos_name(name).c_str());
}

} // namespace pc
