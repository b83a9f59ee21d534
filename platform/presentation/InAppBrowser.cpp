/*
 * Passes the first load result and Done presses to a weakly held delegate; a flag drops later load
 * reports.
 */
#include "platform/presentation/InAppBrowser.h"

namespace calvento::platform {

void InAppBrowser::reportLoadEnded(bool succeeded)
{
    if (m_loadReported)
        return;
    m_loadReported = true;
    if (auto d = m_delegate.lock())
        d->browserDidCompleteInitialLoad(*this, succeeded);
}

void InAppBrowser::reportDone()
{
    if (auto d = m_delegate.lock())
        d->browserDidFinish(*this);
}

} // namespace calvento::platform
