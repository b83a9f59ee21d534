#include "E2EProbe.h"

#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>

namespace calvento::e2e {

namespace {

std::string typeName(const Value& v)
{
    switch (v.type()) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return "boolean";
    case Value::Type::Int:
    case Value::Type::Double: return "number";
    case Value::Type::String: return "string";
    case Value::Type::Array: return "array";
    case Value::Type::Object: return "object";
    case Value::Type::Date: return "date";
    }
    return "null";
}

class Probe final : public Service {
public:
    explicit Probe(NonNull<platform::Container> container)
        : Service(std::string(kProbeIdentifier))
        , m_container(std::move(container))
    {
        setKeepsDates(true);
        addMethod("noop", ReturnKind::Promise, &Probe::noop);
        addMethod("echo", ReturnKind::Promise, &Probe::echo);
        addMethod("types", ReturnKind::Promise, &Probe::types);
        addMethod("shape", ReturnKind::Promise, &Probe::shape);
        addMethod("fail", ReturnKind::Promise, &Probe::fail);
        addMethod("emit", ReturnKind::Promise, &Probe::emit);
        addMethod("count", ReturnKind::Callback, &Probe::count);
        addMethod("payload", ReturnKind::Promise, &Probe::payload);
        addMethod("payloadSize", ReturnKind::Promise, &Probe::payloadSize);
        addMethod("writeFile", ReturnKind::Promise, &Probe::writeFile);
        addMethod("linkOutside", ReturnKind::Promise, &Probe::linkOutside);
        addMethod("getCase", ReturnKind::Promise, &Probe::getCase);
        addMethod("opened", ReturnKind::Promise, &Probe::opened);
    }

private:
    void noop(const CallPtr& call) { call->resolve(); }
    void echo(const CallPtr& call) { call->resolve(call->options()); }
    // The JSON type of each option as it arrived (dates stay dates here).
    void types(const CallPtr& call)
    {
        Object out;
        for (auto& [key, value] : call->options())
            out.set(key, typeName(value));
        if (auto d = call->getDate("at"))
            out.set("atMillis", std::round(d->millisSince1970()));
        call->resolve(std::move(out));
    }
    // The options with every value that is not an object or array replaced
    // by its JSON type's name, at any depth.
    void shape(const CallPtr& call) { call->resolve(*shapeOf(Value(call->options())).asObject()); }
    static Value shapeOf(const Value& v)
    {
        if (auto* object = v.asObject()) {
            Object out;
            for (auto& [key, value] : *object)
                out.set(key, shapeOf(value));
            return out;
        }
        if (auto* array = v.asArray()) {
            Array out;
            for (auto& value : *array)
                out.push_back(shapeOf(value));
            return out;
        }
        return typeName(v);
    }
    void fail(const CallPtr& call)
    {
        std::optional<std::string> code;
        if (auto c = call->getString("code"))
            code = std::string(*c);
        std::optional<Value> data;
        if (auto* d = call->options().find("data"))
            data = *d;
        call->reject(call->getString("message", "probe failure"), code, std::nullopt, data);
    }
    // Raises an event, with data when given, retained when asked. With
    // "times", a burst: that many events {"n": i, "pad": "<padding x's>"}.
    void emit(const CallPtr& call)
    {
        if (auto times = call->getInt("times")) {
            std::string pad(size_t(std::max<int64_t>(0, call->getInt("padding", 0))), 'x');
            for (int64_t i = 0; i < *times; ++i)
                notifyListeners(call->getString("event", "probe"), Object { { "n", i }, { "pad", pad } }, Retain::No);
            call->resolve();
            return;
        }
        std::optional<Object> data;
        if (auto* d = call->getObject("data"))
            data = *d;
        notifyListeners(call->getString("event", "probe"), data,
            call->getBool("retain", false) ? Retain::UntilConsumed : Retain::No);
        call->resolve();
    }
    // Answers `times` intermediate results, then a last one (or a rejection).
    void count(const CallPtr& call)
    {
        int64_t times = call->getInt("times", 3);
        for (int64_t i = 0; i < times; ++i) {
            call->setKeepAlive(true);
            call->resolve(Object { { "i", i } });
        }
        call->setKeepAlive(false);
        if (call->getBool("fail", false))
            call->reject("count failed", std::string("COUNT_FAILED"));
        else
            call->resolve(Object { { "done", true } });
    }
    void payload(const CallPtr& call)
    {
        auto size = call->getInt("size", 0);
        call->resolve(Object { { "data", std::string(size_t(std::max<int64_t>(size, 0)), 'x') } });
    }
    void payloadSize(const CallPtr& call)
    {
        auto data = call->getString("data");
        call->resolve(Object { { "size", int64_t(data ? data->size() : 0) } });
    }
    // The container's tmp directory / the call's plain `name`, or nothing
    // (and the call rejected).
    std::optional<std::filesystem::path> temporaryPath(const CallPtr& call, const char* fallback)
    {
        auto name = call->getString("name", fallback);
        if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) {
            call->reject("bad name");
            return std::nullopt;
        }
        return m_container->directory(platform::ContainerDirectory::Temporary) / name;
    }
    // Writes a file of `size` bytes (byte i is i % 251) under the container's
    // tmp directory, and answers its path. With `cold`, the file leaves the
    // page cache, all but the `cachedFrom`..`cachedTo` bytes read back into it.
    void writeFile(const CallPtr& call)
    {
        auto path = temporaryPath(call, "probe.bin");
        if (!path)
            return;
        auto size = call->getInt("size", 0);
        std::string bytes(size_t(std::max<int64_t>(size, 0)), '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i % 251);
        std::ofstream(*path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        if (call->getBool("cold", false)) {
            platform::UniqueFd fd(open(path->c_str(), O_RDONLY | O_CLOEXEC));
            auto from = call->getInt("cachedFrom", 0);
            auto to = std::min<int64_t>(call->getInt("cachedTo", 0), int64_t(bytes.size()));
            if (!fd || fdatasync(fd.get()) != 0 || posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED) != 0)
                return call->reject("cannot drop the file from the cache");
            for (int64_t at = from; at < to;) {
                ssize_t n = pread(fd.get(), bytes.data(), size_t(to - at), off_t(at));
                if (n <= 0)
                    return call->reject("cannot read the file back");
                at += n;
            }
        }
        call->resolve(Object { { "path", path->string() }, { "outside", (m_container->root() / ".." / "outside.bin").string() } });
    }
    // Puts a file next to the container and a symbolic link to it under the
    // container's tmp directory, and answers the link's path.
    void linkOutside(const CallPtr& call)
    {
        auto link = temporaryPath(call, "outside-link.bin");
        if (!link)
            return;
        auto outside = m_container->root().parent_path() / "outside.bin";
        std::ofstream(outside, std::ios::binary) << "outside";
        std::error_code ec;
        std::filesystem::remove(*link, ec);
        std::filesystem::create_symlink(outside, *link, ec);
        if (ec)
            return call->reject("cannot link: " + ec.message());
        call->resolve(Object { { "path", link->string() } });
    }
    void getCase(const CallPtr& call)
    {
        const char* name = std::getenv("CALVENTO_E2E_CASE");
        const char* param = std::getenv("CALVENTO_E2E_PARAM");
        call->resolve(Object { { "name", std::string(name ? name : "") }, { "param", std::string(param ? param : "") } });
    }

    // The lines the test's stand-in default handler wrote to the file named
    // by CALVENTO_E2E_OPENED (one URL each).
    void opened(const CallPtr& call)
    {
        Array lines;
        if (const char* path = std::getenv("CALVENTO_E2E_OPENED")) {
            std::ifstream in(path);
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
        }
        call->resolve(Object { { "urls", std::move(lines) } });
    }

    NonNull<platform::Container> m_container;
};

} // namespace

std::shared_ptr<Service> makeProbeService(NonNull<platform::Container> container)
{
    return std::make_shared<Probe>(std::move(container));
}

} // namespace calvento::e2e
