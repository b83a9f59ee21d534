#pragma once

// Word back about one message sent to the web layer: Taken once the page has
// run the script that carries it, Dropped when it never will (no page, a
// newer document, the window closed, the bridge gone). It is told once. A
// Delivery destroyed untold tells Dropped, so a message lost anywhere on the
// way is still reported and nobody waits for it forever.
//
// It is told on the main thread, or where the last copy goes untold; whoever
// listens must not block.

#include <functional>
#include <memory>
#include <utility>

namespace calvento {

enum class Receipt { Taken, Dropped };

// Copies share one word: the first tell() counts, and the last copy gone
// untold tells Dropped. (Copyable so that it can ride in queued tasks.)
class Delivery {
public:
    Delivery() = default;
    explicit Delivery(std::function<void(Receipt)> done)
        : m_state(std::make_shared<State>(std::move(done)))
    {
    }

    // Whether anyone waits for word.
    explicit operator bool() const { return m_state && m_state->done; }

    void tell(Receipt receipt)
    {
        if (m_state)
            m_state->tell(receipt);
        m_state.reset();
    }

private:
    struct State {
        explicit State(std::function<void(Receipt)> d)
            : done(std::move(d))
        {
        }
        ~State() { tell(Receipt::Dropped); }
        State(const State&) = delete;
        State& operator=(const State&) = delete;
        void tell(Receipt receipt)
        {
            if (auto d = std::exchange(done, nullptr))
                d(receipt);
        }
        std::function<void(Receipt)> done;
    };
    std::shared_ptr<State> m_state;
};

} // namespace calvento
