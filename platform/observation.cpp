#include "platform/observation.h"

#include <QMetaObject>

#include <map>
#include <set>
#include <vector>

namespace platform {

namespace {

using Key = std::pair<const void *, int>;

struct Tracker
{
    std::function<void()> onChange;
    bool fired = false;
};

// The scope whose reads are being recorded on this thread. Each read registers the scope's
// tracker at once, so a write made later in the same scope (a change handler's) already counts.
struct Recording
{
    std::shared_ptr<Tracker> tracker;
    std::set<std::pair<const void *, Key>> seen; // (registrar state, key) already registered
    Recording *outer = nullptr;
};
thread_local Recording *t_recording = nullptr;

} // namespace

struct ObservationRegistrar::State
{
    std::multimap<Key, std::weak_ptr<Tracker>> trackers;
    std::multimap<Key, std::weak_ptr<Observer>> observers;
};

ObservationRegistrar::ObservationRegistrar()
    : m_state(std::make_shared<State>())
{
}

ObservationRegistrar::~ObservationRegistrar() = default;

void ObservationRegistrar::access(const void *object, int property) const
{
    const Key key{object, property};
    for (Recording *r = t_recording; r; r = r->outer) {
        if (!r->seen.emplace(m_state.get(), key).second)
            continue;
        // Drop trackers of spent scopes so a property that is read often but never written
        // does not collect them.
        auto [first, last] = m_state->trackers.equal_range(key);
        for (auto it = first; it != last;)
            it = it->second.expired() ? m_state->trackers.erase(it) : std::next(it);
        m_state->trackers.emplace(key, r->tracker);
    }
}

void ObservationRegistrar::willSet(const void *object, int property)
{
    const Key key{object, property};
    // Held weakly until each one's turn: a handler that runs earlier may drop another scope's
    // token (closing a window ends its render loop), which cancels that scope.
    std::vector<std::weak_ptr<Tracker>> due;
    auto [first, last] = m_state->trackers.equal_range(key);
    for (auto it = first; it != last;) {
        if (!it->second.expired())
            due.push_back(std::move(it->second));
        it = m_state->trackers.erase(it);
    }
    auto [ofirst, olast] = m_state->observers.equal_range(key);
    std::vector<std::weak_ptr<Observer>> observers;
    for (auto it = ofirst; it != olast;) {
        if (it->second.expired()) {
            it = m_state->observers.erase(it);
        } else {
            observers.push_back(it->second);
            ++it;
        }
    }
    for (auto &weak : observers)
        if (const auto observer = weak.lock(); observer && observer->willChange)
            observer->willChange();
    // One-shot: a tracker that several properties share fires for the first of them only.
    for (auto &weak : due) {
        const auto tracker = weak.lock();
        if (!tracker || tracker->fired)
            continue;
        tracker->fired = true;
        if (tracker->onChange)
            tracker->onChange();
    }
}

void ObservationRegistrar::didSet(const void *object, int property)
{
    auto [first, last] = m_state->observers.equal_range(Key{object, property});
    // Copied first: an observer may add or drop observers; a dropped one is not told.
    std::vector<std::weak_ptr<Observer>> observers;
    for (auto it = first; it != last; ++it)
        observers.push_back(it->second);
    for (const auto &weak : observers)
        if (const auto observer = weak.lock(); observer && observer->didChange)
            observer->didChange();
}

std::shared_ptr<void> ObservationRegistrar::observe(const void *object, int property, Observer observer)
{
    auto shared = std::make_shared<Observer>(std::move(observer));
    m_state->observers.emplace(Key{object, property}, shared);
    return shared;
}

std::shared_ptr<void> withObservationTracking(const std::function<void()> &apply, std::function<void()> onChange)
{
    Recording recording;
    recording.tracker = std::make_shared<Tracker>();
    recording.tracker->onChange = std::move(onChange);
    // Reads inside a nested scope count for the outer scopes as well.
    recording.outer = std::exchange(t_recording, &recording);
    try {
        apply();
    } catch (...) {
        t_recording = recording.outer;
        throw;
    }
    t_recording = recording.outer;
    return recording.tracker;
}

RenderLoop::RenderLoop(std::function<void()> render, QObject *parent)
    : QObject(parent)
    , m_render(std::move(render))
{
}

RenderLoop::~RenderLoop() = default;

void RenderLoop::renderNow()
{
    if (m_rendering) {
        // A render that changes what it read asks for another turn rather than recursing.
        scheduleRender();
        return;
    }
    m_pending = false;
    m_rendering = true;
    m_tracking.reset();
    std::shared_ptr<void> tracking;
    try {
        tracking = withObservationTracking(m_render, [this] { scheduleRender(); });
    } catch (...) {
        m_rendering = false;
        throw;
    }
    m_rendering = false;
    ++m_renderCount;
    // A mutation during the render itself already scheduled the next turn.
    if (!m_pending)
        m_tracking = std::move(tracking);
}

void RenderLoop::scheduleRender()
{
    if (m_pending)
        return;
    m_pending = true;
    QMetaObject::invokeMethod(this, [this] {
        if (m_pending)
            renderNow();
    }, Qt::QueuedConnection);
}

} // namespace platform
