#include "core/links/instance_channel.h"

namespace kovalin::platform {

bool isSameUserPeer(qintptr)
{
    // The pipe is made with UserAccessOption: its access list admits this user only.
    return true;
}

QString instanceServerName(const Paths &, const QProcessEnvironment &env, const QString &id)
{
    return QStringLiteral("kovalin-%1-%2").arg(env.value(QStringLiteral("USERNAME")), id);
}

} // namespace kovalin::platform
