/*
 * Records an opening URL first and announces it second. The lock is released before posting, so an
 * observer can call lastUrl() without deadlock.
 */
#include "bridge/OpenUrlRecord.h"

namespace calvento {

void OpenUrlRecord::openUrlContexts(const std::vector<OpenUrlContext>& contexts)
{
    // Each context gets its own notification; after A and B, B remains as the last URL.
    for (auto& context : contexts) {
        {
            std::lock_guard lock(m_mutex);
            m_last = context.url;
        }
        m_center.post(kBridgeOpenUrlNotification, this, Value(Object { { "url", context.url }, { "options", context.options } }));
    }
}

void OpenUrlRecord::continueUserActivity(const std::string& webpageUrl)
{
    {
        std::lock_guard lock(m_mutex);
        m_last = webpageUrl;
    }
    m_center.post(kBridgeOpenUniversalLinkNotification, this, Value(Object { { "url", webpageUrl } }));
}

std::optional<std::string> OpenUrlRecord::lastUrl() const
{
    std::lock_guard lock(m_mutex);
    return m_last;
}

} // namespace calvento
