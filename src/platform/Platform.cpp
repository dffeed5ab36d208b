#include "Platform.h"

#include <ctime>

namespace backupfiles {

qint64 currentTime()
{
#if defined(_WIN32)
    return _time64(nullptr);
#else
    static_assert(sizeof(time_t) == 8, "a 64-bit time_t is needed past 2038");
    return static_cast<qint64>(std::time(nullptr));
#endif
}

} // namespace backupfiles
