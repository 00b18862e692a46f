/*
 * Opens message boxes with platform::openMessageBox and checks how they look, how they are
 * answered and how they end. Each test takes the content from confirmation(), changes the fields
 * it is about, opens the box over the window that init() made, and then looks at it through
 * QMessageBox and its child widgets. Closing is asynchronous in part, so the tests wait on signals
 * and on a guarded pointer where the order of events matters.
 */
#include "platform/messagebox.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using platform::MessageBoxContent;

class TestMessageBox : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void answers_data();
    void answers();
    void showsTextAsItStands();
    void givesTextRoom_data();
    void givesTextRoom();

private:
    // Restore (destructive) and Cancel (default and escape), as a confirmation has them.
    [[nodiscard]] static MessageBoxContent confirmation();

    // Made by init() and deleted by cleanup() around each data row. The boxes are its children, so
    // one that a failed check left open goes with it.
    QWidget *m_window = nullptr;
};

void TestMessageBox::init()
{
    m_window = new QWidget;
    m_window->resize(500, 300);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void TestMessageBox::cleanup()
{
    delete m_window;
    m_window = nullptr;
}

MessageBoxContent TestMessageBox::confirmation()
{
    // Cancel stands second and carries both flags, so Return and Escape must find it by the flags
    // and not by its place.
    return {.objectName = QStringLiteral("box"),
            .icon = QMessageBox::Warning,
            .title = QStringLiteral("Restore"),
            .text = QStringLiteral("Restore"),
            .informativeText = QStringLiteral("Are you sure?"),
            .buttons = {{.text = QStringLiteral("Restore"),
                         .role = QMessageBox::DestructiveRole,
                         .objectName = QStringLiteral("restoreButton")},
                        {.text = QStringLiteral("Cancel"),
                         .role = QMessageBox::RejectRole,
                         .objectName = QStringLiteral("cancelButton"),
                         .isDefault = true,
                         .isEscape = true}}};
}

// However the box is closed, finished() comes once, the role tells which button closed it, and
// the box is gone afterwards.
void TestMessageBox::answers_data()
{
    // Either one of the words Return, Escape and close, which answers() tests for first, or the
    // object name of the button to click.
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("destructive");

    QTest::newRow("the destructive button") << QStringLiteral("restoreButton") << true;
    QTest::newRow("Return: the default, not the first") << QStringLiteral("Return") << false;
    QTest::newRow("Escape") << QStringLiteral("Escape") << false;
    QTest::newRow("the window closed") << QStringLiteral("close") << false;
}

void TestMessageBox::answers()
{
    QFETCH(QString, how);
    QFETCH(bool, destructive);

    // A guarded pointer, because the box is deleted after it closes and the last checks ask
    // whether that has happened.
    QPointer<QMessageBox> box = platform::openMessageBox(m_window, confirmation());
    QSignalSpy finished(box.data(), &QDialog::finished);
    QVERIFY(box->isVisible());
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    QCOMPARE(box->parentWidget(), m_window);
    QCOMPARE(box->objectName(), QStringLiteral("box"));
    QVERIFY(QTest::qWaitForWindowExposed(box));

    QMessageBox::ButtonRole answered = QMessageBox::InvalidRole;
    // The role is read while finished() is being delivered, since the box may be gone by the time
    // the test goes on. InvalidRole stays in place if this slot has not run.
    connect(box.data(), &QDialog::finished, this, [&answered, box] { answered = platform::clickedRole(box); });
    if (how == QLatin1String("Return"))
        QTest::keyClick(box.data(), Qt::Key_Return);
    else if (how == QLatin1String("Escape"))
        QTest::keyClick(box.data(), Qt::Key_Escape);
    else if (how == QLatin1String("close"))
        box->close();
    else
        box->findChild<QPushButton *>(how)->click();

    // finished() may have come during the click or key press already. Then wait() alone would time
    // out, as it waits for a further emission.
    QVERIFY(finished.count() == 1 || finished.wait());
    // Compares with the destructive role only, so it holds for a closed window too, whatever other
    // role that reports.
    QCOMPARE(answered == QMessageBox::DestructiveRole, destructive);
    if (how != QLatin1String("close")) // Qt tells a closed window's answer only after finished()
        QCOMPARE(answered, destructive ? QMessageBox::DestructiveRole : QMessageBox::RejectRole);
    // Runs the event loop until the box is deleted; counting the signals after that also catches a
    // second finished().
    QTRY_VERIFY(box.isNull());
    QCOMPARE(finished.count(), 1);
}

// Texts may carry names from the system: markup in them is shown, never interpreted.
void TestMessageBox::showsTextAsItStands()
{
    const QString text = QStringLiteral("<b>mailto</b> & <img src=\"/etc/passwd\">");
    const QString informative = QStringLiteral("<a href=\"https://example.org\">org.example.Mail.desktop</a>");
    MessageBoxContent content = confirmation();
    content.text = text;
    content.informativeText = informative;
    QMessageBox *box = platform::openMessageBox(m_window, content);

    // These are the object names that QMessageBox gives to its own two labels.
    for (const auto &[name, expected] : {std::pair{"qt_msgbox_label", text}, {"qt_msgbox_informativelabel", informative}}) {
        auto *label = box->findChild<QLabel *>(QLatin1String(name));
        QVERIFY2(label, name);
        QCOMPARE(label->text(), expected);
        // Left to guess the format, a QLabel would take texts with such tags for rich text and
        // render them.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QVERIFY(!label->openExternalLinks());
    }
    box->reject();
}

// A sentence gets the room asked for, also where the check box lays the box out anew.
void TestMessageBox::givesTextRoom_data()
{
    QTest::addColumn<QString>("checkBox");
    QTest::addColumn<int>("width");

    QTest::newRow("default width") << QString() << 360;
    QTest::newRow("wider") << QString() << 420;
    QTest::newRow("with a check box") << QStringLiteral("Don’t ask again") << 360;
}

void TestMessageBox::givesTextRoom()
{
    QFETCH(QString, checkBox);
    QFETCH(int, width);

    MessageBoxContent content = confirmation();
    content.informativeText = QStringLiteral("A sentence long enough to wrap after a few words in a narrow box.");
    content.checkBoxText = checkBox;
    content.checkBoxObjectName = QStringLiteral("check");
    content.textWidth = width;
    QMessageBox *box = platform::openMessageBox(m_window, content);
    QVERIFY(QTest::qWaitForWindowExposed(box));

    // The object name is set in each row, so the text alone has to decide whether there is a check
    // box.
    QCOMPARE(box->checkBox() != nullptr, !checkBox.isEmpty());
    if (box->checkBox())
        QCOMPARE(box->checkBox()->objectName(), QStringLiteral("check"));
    // A lower bound, since the box also holds the icon and its margins; the actual width is
    // printed on failure.
    QVERIFY2(box->width() >= width, qPrintable(QString::number(box->width())));
    box->reject();
}

QTEST_MAIN(TestMessageBox)
#include "tst_messagebox.moc"
