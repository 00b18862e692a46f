#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace platform {

// Per-property observation. An object owns one registrar and reports every read of an observed
// property as an access and every write as a mutation. Code that runs inside a tracking scope
// records the properties it reads; the first later mutation of any of them calls the scope's
// handler once ("will change"), after which the scope is spent.
class ObservationRegistrar
{
public:
    ObservationRegistrar();
    ~ObservationRegistrar();
    ObservationRegistrar(const ObservationRegistrar &) = delete;
    ObservationRegistrar &operator=(const ObservationRegistrar &) = delete;

    // Records a read of (object, property) in the tracking scope that is running, if any.
    void access(const void *object, int property) const;

    // Tells the trackers of (object, property) "will change", runs the change, then tells the
    // persistent observers "did change". Trackers of other properties are not told.
    template <typename Change>
    void withMutation(const void *object, int property, Change &&change)
    {
        willSet(object, property);
        std::forward<Change>(change)();
        didSet(object, property);
    }

    // A persistent observer of one property, told before and after every mutation of it until the
    // returned token is destroyed. Tests and diagnostics use it; views use tracking scopes.
    struct Observer
    {
        std::function<void()> willChange;
        std::function<void()> didChange;
    };
    [[nodiscard]] std::shared_ptr<void> observe(const void *object, int property, Observer observer);

    struct State; // shared with the trackers, which may outlive the registrar

private:
    void willSet(const void *object, int property);
    void didSet(const void *object, int property);

    std::shared_ptr<State> m_state;
};

// Runs `apply` while recording every observed read; `onChange` runs once, at the first later
// mutation of a property read (before the new value is stored). Returns the token that keeps the
// tracking alive: dropping it cancels the handler.
[[nodiscard]] std::shared_ptr<void> withObservationTracking(const std::function<void()> &apply,
                                                            std::function<void()> onChange);

// Renders a window from state inside a tracking scope and renders again on the next turn of the
// event loop once anything it read changes: several changes in one turn cause one render.
class RenderLoop : public QObject
{
    Q_OBJECT
public:
    explicit RenderLoop(std::function<void()> render, QObject *parent = nullptr);
    ~RenderLoop() override;

    // Renders now (inside a tracking scope) and cancels any pending render.
    void renderNow();
    // Schedules one render for the next turn of the event loop (coalesced).
    void scheduleRender();
    [[nodiscard]] bool renderPending() const { return m_pending; }
    [[nodiscard]] int renderCount() const { return m_renderCount; }

private:
    std::function<void()> m_render;
    std::shared_ptr<void> m_tracking;
    bool m_pending = false;
    bool m_rendering = false;
    int m_renderCount = 0;
};

// A view's change handler: remembers the value seen at the last update and runs with (old, new)
// only when the value differs; never for the first value.
template <typename T>
class ChangeHandler
{
public:
    using Handler = std::function<void(const T &oldValue, const T &newValue)>;
    explicit ChangeHandler(Handler handler)
        : m_handler(std::move(handler))
    {
    }

    // Call with the current value at every render.
    void update(const T &value)
    {
        if (!m_last) {
            m_last = value;
            return;
        }
        if (*m_last == value)
            return;
        T old = std::exchange(*m_last, value);
        m_handler(old, value);
    }

    [[nodiscard]] bool hasValue() const { return m_last.has_value(); }
    void reset() { m_last.reset(); }

private:
    Handler m_handler;
    std::optional<T> m_last;
};

} // namespace platform
