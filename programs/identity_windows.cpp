// Storage identity on Windows: two open files are one when their volume and
// file index agree. Names are opened to be compared, except two names: the
// open files are compared instead, once they are open.
#include "identity.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform.h"

namespace pembrix {
namespace {

bool info(int fd, BY_HANDLE_FILE_INFORMATION &i)
{
    const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    return h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &i);
}

// The side's descriptor, the name opened if need be; owned says to close it.
int descriptor(side s, bool &owned)
{
    owned = s.fd < 0;
    return owned ? platform::open_file(s.name, O_RDONLY) : s.fd;
}

} // namespace

sameness same_storage(side a, side b)
{
    if (a.fd < 0 && b.fd < 0)
        return sameness::apart;
    bool owns_a, owns_b;
    const int fa = descriptor(a, owns_a), fb = descriptor(b, owns_b);
    BY_HANDLE_FILE_INFORMATION ia, ib;
    const bool same = fa >= 0 && fb >= 0 && info(fa, ia) && info(fb, ib) &&
                      ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
                      ia.nFileIndexHigh == ib.nFileIndexHigh &&
                      ia.nFileIndexLow == ib.nFileIndexLow;
    if (owns_a && fa >= 0)
        platform::close_file(fa);
    if (owns_b && fb >= 0)
        platform::close_file(fb);
    return same ? sameness::same : sameness::apart;
}

} // namespace pembrix
