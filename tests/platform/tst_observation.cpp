#include "platform/observation.h"

#include "xdgfixture.h"

#include <QApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using platform::ChangeHandler;
using platform::ObservationRegistrar;
using platform::RenderLoop;
using platform::withObservationTracking;

using Calls = QList<std::pair<int, int>>;

namespace {

// A small observable object of two properties, as a store declares them.
class Model
{
public:
    enum { A, B };
    int a() const { m_registrar.access(this, A); return m_a; }
    void setA(int v) { m_registrar.withMutation(this, A, [&] { m_a = v; }); }
    int b() const { m_registrar.access(this, B); return m_b; }
    void setB(int v) { m_registrar.withMutation(this, B, [&] { m_b = v; }); }
    ObservationRegistrar &registrar() { return m_registrar; }

private:
    int m_a = 0;
    int m_b = 0;
    mutable ObservationRegistrar m_registrar;
};

} // namespace

class TestObservation : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void trackingFiresOnceForTheFirstChangeOfWhatWasRead();
    void trackingSeesTheOldValueAndIgnoresOtherProperties();
    void droppedTokenCancelsTheHandler();
    void nestedScopesReportToBoth();
    void observersAreToldBeforeAndAfterEveryWrite();
    void renderLoopCoalescesChangesOfOneTurn();
    void renderLoopFollowsWhatTheLastRenderRead();
    void renderLoopRendersAgainAfterChangeDuringRender();
    void renderLoopDestroyedByAnEarlierHandler();
    void changeHandler_data();
    void changeHandler();
};

void TestObservation::trackingFiresOnceForTheFirstChangeOfWhatWasRead()
{
    Model model;
    int fired = 0;
    auto token = withObservationTracking([&] { (void)model.a(); (void)model.b(); }, [&] { ++fired; });
    QCOMPARE(fired, 0);
    model.setA(1);
    QCOMPARE(fired, 1);
    // Spent: neither a second write of the same property nor of the other one fires again.
    model.setA(1);
    model.setB(2);
    QCOMPARE(fired, 1);
}

void TestObservation::trackingSeesTheOldValueAndIgnoresOtherProperties()
{
    Model model;
    model.setA(5);
    int seen = -1;
    int fired = 0;
    auto token = withObservationTracking([&] { (void)model.a(); }, [&] { ++fired; seen = model.a(); });
    model.setB(9);
    QCOMPARE(fired, 0);
    model.setA(5); // equal value still counts as a change
    QCOMPARE(fired, 1);
    QCOMPARE(seen, 5); // "will change": told before the value is stored

    Model other;
    int otherFired = 0;
    auto otherToken = withObservationTracking([&] { (void)other.a(); }, [&] { ++otherFired; });
    model.setA(6); // the same property of another object
    QCOMPARE(otherFired, 0);
}

void TestObservation::droppedTokenCancelsTheHandler()
{
    Model model;
    int fired = 0;
    auto token = withObservationTracking([&] { (void)model.a(); }, [&] { ++fired; });
    token.reset();
    model.setA(1);
    QCOMPARE(fired, 0);
}

void TestObservation::nestedScopesReportToBoth()
{
    Model model;
    int outer = 0;
    int inner = 0;
    std::shared_ptr<void> innerToken;
    auto outerToken = withObservationTracking(
        [&] { innerToken = withObservationTracking([&] { (void)model.b(); }, [&] { ++inner; }); },
        [&] { ++outer; });
    model.setB(1);
    QCOMPARE(inner, 1);
    QCOMPARE(outer, 1);
}

void TestObservation::observersAreToldBeforeAndAfterEveryWrite()
{
    Model model;
    QList<QString> events;
    auto token = model.registrar().observe(&model, Model::A,
                                           {[&] { events << QStringLiteral("will %1").arg(model.a()); },
                                            [&] { events << QStringLiteral("did %1").arg(model.a()); }});
    model.setA(3);
    model.setA(3);
    model.setB(4);
    QCOMPARE(events, (QList<QString>{"will 0", "did 3", "will 3", "did 3"}));
    token.reset();
    model.setA(4);
    QCOMPARE(events.size(), 4);
}

void TestObservation::renderLoopCoalescesChangesOfOneTurn()
{
    Model model;
    QList<int> rendered;
    RenderLoop loop([&] { rendered << model.a() + model.b(); });
    loop.renderNow();
    QCOMPARE(rendered, QList<int>{0});

    model.setA(1);
    model.setB(2);
    model.setA(3);
    QVERIFY(loop.renderPending());
    QCOMPARE(rendered.size(), 1); // not before the next turn
    QTRY_COMPARE(loop.renderCount(), 2);
    QCOMPARE(rendered, (QList<int>{0, 5}));

    // Nothing more happens without a change.
    QTest::qWait(20);
    QCOMPARE(loop.renderCount(), 2);
}

void TestObservation::renderLoopFollowsWhatTheLastRenderRead()
{
    Model model;
    bool readB = false;
    RenderLoop loop([&] {
        (void)model.a();
        if (readB)
            (void)model.b();
    });
    loop.renderNow();
    model.setB(1);
    QVERIFY(!loop.renderPending()); // b was not read

    readB = true;
    model.setA(1);
    QTRY_COMPARE(loop.renderCount(), 2);
    model.setB(2);
    QVERIFY(loop.renderPending());
    QTRY_COMPARE(loop.renderCount(), 3);
}

void TestObservation::renderLoopRendersAgainAfterChangeDuringRender()
{
    Model model;
    RenderLoop loop([&] {
        // A render that writes what it read (a change handler resetting a request, say).
        if (model.a() == 1)
            model.setA(2);
    });
    model.setA(1);
    loop.renderNow();
    QCOMPARE(loop.renderCount(), 1);
    QVERIFY(loop.renderPending());
    QTRY_COMPARE(loop.renderCount(), 2);
    QTest::qWait(20);
    QCOMPARE(loop.renderCount(), 2); // settled: the second render changed nothing
    model.setA(7);
    QTRY_COMPARE(loop.renderCount(), 3);
}

void TestObservation::renderLoopDestroyedByAnEarlierHandler()
{
    // A handler that runs first in the same mutation closes a window, and with it its render loop.
    Model model;
    auto loop = std::make_unique<RenderLoop>([&] { (void)model.a(); });
    QPointer<RenderLoop> watch = loop.get();
    auto token = withObservationTracking([&] { (void)model.a(); }, [&] { loop.reset(); });
    loop->renderNow();
    model.setA(1); // must not reach the destroyed loop
    QVERIFY(!watch);
    QTest::qWait(10);

    // The same for observers: one dropped by an earlier observer is not told any more.
    std::shared_ptr<void> second;
    int secondCalls = 0;
    auto first = model.registrar().observe(&model, Model::B, {[&] { second.reset(); }, [&] { second.reset(); }});
    second = model.registrar().observe(&model, Model::B, {[&] { ++secondCalls; }, [&] { ++secondCalls; }});
    model.setB(1);
    QCOMPARE(secondCalls, 0);
}

void TestObservation::changeHandler_data()
{
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<Calls>("calls");

    QTest::newRow("firstValueOnly") << QList<int>{4} << Calls{};
    QTest::newRow("sameValueAgain") << QList<int>{4, 4, 4} << Calls{};
    QTest::newRow("realChanges") << QList<int>{1, 2, 2, 1}
                                 << Calls{{1, 2}, {2, 1}};
}

void TestObservation::changeHandler()
{
    QFETCH(QList<int>, values);
    QFETCH(Calls, calls);

    Calls seen;
    ChangeHandler<int> handler([&](const int &o, const int &n) { seen.append({o, n}); });
    QVERIFY(!handler.hasValue());
    for (int v : values)
        handler.update(v);
    QCOMPARE(seen, calls);

    // After a reset the next value counts as the first again.
    handler.reset();
    handler.update(values.last() + 1);
    QCOMPARE(seen, calls);
}

SCHEMORA_TEST_MAIN(TestObservation)
#include "tst_observation.moc"
