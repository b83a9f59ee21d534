/*
 * Gives the benchmark page four promise methods that do almost no work themselves, so that the
 * measured time is mostly the bridge's. Payload size is set by the caller in either direction, and
 * the file method writes into the shared container and answers with the path for the page to
 * fetch.
 */
#include "BenchService.h"

#include <fstream>

namespace calvento::bench {

namespace {

class BenchService final : public Service {
public:
    explicit BenchService(std::shared_ptr<platform::Container> container)
        : Service("Bench")
        , m_container(std::move(container))
    {
        addMethod("noop", ReturnKind::Promise, [](const CallPtr& call) { call->resolve(); });
        addMethod("receive", ReturnKind::Promise, [](const CallPtr& call) {
            // Missing data counts as size 0 and does not reject the call.
            auto data = call->getString("data");
            call->resolve(Object { { "size", int64_t(data ? data->size() : 0) } });
        });
        addMethod("send", ReturnKind::Promise, [](const CallPtr& call) {
            call->resolve(Object { { "data", std::string(size_t(call->getInt("size", 0)), 'x') } });
        });
        addMethod("makeFile", ReturnKind::Promise, [this](const CallPtr& call) {
            auto path = m_container->directory(platform::ContainerDirectory::Caches) / "bench.bin";
            std::string block(1 << 20, 'b');
            std::ofstream out(path, std::ios::binary);
            // Each pass writes one block of 1 MiB, so the default of 64 gives 67,108,864 bytes.
            for (int64_t i = 0; i < call->getInt("megabytes", 64); ++i)
                out.write(block.data(), std::streamsize(block.size()));
            // Closing flushes the stream before the answer, so the page cannot fetch a file whose
            // tail is still buffered.
            out.close();
            call->resolve(Object { { "path", path.string() } });
        });
    }

private:
    std::shared_ptr<platform::Container> m_container;
};

} // namespace

std::shared_ptr<Service> makeBenchService(std::shared_ptr<platform::Container> container)
{
    return std::make_shared<BenchService>(std::move(container));
}

} // namespace calvento::bench
