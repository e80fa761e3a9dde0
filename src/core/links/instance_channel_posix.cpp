/*
 * Asks the kernel which user is at the other end of a local socket, and builds the path where the
 * single-instance socket lives.
 */
#include "core/links/instance_channel.h"

#include "core/platform/file_system.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace kovalin::platform {

bool isSameUserPeer(qintptr socketDescriptor)
{
#if defined(__linux__)
    struct ucred credentials {};
    socklen_t size = sizeof(credentials);
    // A failed query counts as another user, so accept() drops the connection.
    if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == ::geteuid();
#else
    uid_t uid = 0;
    gid_t gid = 0;
    return ::getpeereid(int(socketDescriptor), &uid, &gid) == 0 && uid == ::geteuid();
#endif
}

QString instanceServerName(const Paths &paths, const QProcessEnvironment &env, const QString &id)
{
    // Never a shared temporary folder: anyone could place a socket there first.
    const QString runtime = env.value(QStringLiteral("XDG_RUNTIME_DIR"));
    // With /run/user/1000 and id ab12 the result is /run/user/1000/kovalin/instance-ab12; an unset
    // or empty variable means the data folder.
    QString folder = runtime.isEmpty() ? paths.dataDir : runtime + QStringLiteral("/kovalin");
    try {
        ensureDirectory(folder, true);
    } catch (const std::exception &) {
        folder = paths.dataDir;
        // A second failure is not caught here and reaches the caller.
        ensureDirectory(folder, true);
    }
    return folder + QStringLiteral("/instance-") + id;
}

} // namespace kovalin::platform
