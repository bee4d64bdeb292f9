/*
 * Checks the about dialog: its fixed size, window flags and child widgets, and the layout of its
 * text once shown. It also checks that clicked links reach desktop URL handlers without the
 * browser leaving its page. The support button is tried with a help viewer that starts and one
 * that fails, through the fake help viewer. initTestCase sets the application name before any
 * test, since the expected window title and warning title contain it.
 */
#include "ui/AboutWindow.h"

#include "tests/support/gui/FormQueries.h"
#include "tests/support/gui/ModalBoxAnswerer.h"
#include "tests/ui/FakeHelpViewer.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QUrl>

namespace {

// Expected window title; it contains the application name set in initTestCase.
const QString kTitle = QStringLiteral("О программе Монитор защиты Вантрел II");

// Takes the URLs that the desktop would open.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    // QDesktopServices::setUrlHandler finds this slot by the name "Open", so its name and its QUrl
    // argument must stay as they are.
    void Open(const QUrl& url) { urls << url; }
};

// Where the link to href stands in the browser's viewport.
QPoint LinkPosition(QTextBrowser& browser, const QString& href)
{
    // Walks every fragment of every block. The first fragment whose anchor href equals href is
    // used, and its middle character is placed in viewport coordinates by cursorRect.
    for (QTextBlock block = browser.document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().anchorHref() == href) {
                QTextCursor cursor(browser.document());
                // Aiming at the middle character keeps the click inside the link rather than on
                // its first or last pixel.
                cursor.setPosition(fragment.position() + fragment.length() / 2);
                return browser.cursorRect(cursor).center();
            }
        }
    }
    // A link that is not found gives the null point, which the caller rejects with isNull.
    return {};
}

} // namespace

class AboutWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fixedFormAndFlags();
    void bodyFitsAndCentresVersion();
    void linksGoToTheDesktop_data();
    void linksGoToTheDesktop();
    void supportButton_data();
    void supportButton();
};

void AboutWindowTest::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Монитор защиты Вантрел II"));
}

void AboutWindowTest::fixedFormAndFlags()
{
    QWidget parent;
    AboutWindow about(&parent);
    QCOMPARE(about.objectName(), QStringLiteral("AboutWindow"));
    QCOMPARE(about.windowTitle(), kTitle);
    QVERIFY(about.isModal());
    // The minimum and maximum both equal the size, so the dialog cannot be resized.
    QCOMPARE(about.size(), QSize(475, 460));
    QCOMPARE(about.minimumSize(), QSize(475, 460));
    QCOMPARE(about.maximumSize(), QSize(475, 460));
    // A title bar with a close button only: no minimise, maximise or help button.
    const Qt::WindowFlags flags = about.windowFlags();
    // Only the bare Qt::Window type passes; Qt::Dialog or Qt::Tool carry extra bits inside
    // WindowType_Mask and would fail this comparison.
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Window);
    QVERIFY(test_support::HasTitleAndCloseOnly(flags));

    const auto* icon = about.findChild<QLabel*>("label");
    QVERIFY(icon);
    QCOMPARE(icon->pixmap(Qt::ReturnByValue).size(), QSize(64, 64));
    QCOMPARE(about.findChild<QLabel*>("label_2")->text(), QStringLiteral("Монитор защиты Вантрел II"));
    QCOMPARE(about.findChild<QPushButton*>("m_supportButton")->text(), QStringLiteral("Поддержка..."));

    // The text can be neither selected nor reached from the keyboard; only its links react.
    const auto* browser = about.findChild<QTextBrowser*>("m_mainBrowser");
    QVERIFY(browser);
    QCOMPARE(browser->focusPolicy(), Qt::NoFocus);
    QCOMPARE(browser->textInteractionFlags(), Qt::LinksAccessibleByMouse);
    QCOMPARE(browser->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(browser->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // The viewport does not fill its own background, so whatever lies behind the browser shows
    // through.
    QVERIFY(!browser->viewport()->autoFillBackground());
}

void AboutWindowTest::bodyFitsAndCentresVersion()
{
    AboutWindow about;
    // Shown and exposed first, so the document is laid out at its real width before the blocks and
    // scroll ranges are read.
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QCOMPARE(about.size(), QSize(475, 460));

    auto* browser = about.findChild<QTextBrowser*>("m_mainBrowser");
    const QTextBlock first = browser->document()->firstBlock();
    // Qt turns a line break inside a paragraph into U+2028, so the version ends a line within the
    // first block. On failure, the block's text is printed.
    QVERIFY2(first.text().startsWith(QStringLiteral("Версия 3.08.0044\u2028")), qPrintable(first.text()));
    QCOMPARE(first.blockFormat().alignment(), Qt::AlignHCenter | Qt::AlignVCenter);
    QVERIFY(first.text().contains(QStringLiteral("support@example.org")));
    // The notice after the first paragraph keeps the default alignment.
    const QTextBlock last = browser->document()->lastBlock();
    QVERIFY(last.text().contains(QStringLiteral("авторском праве")));
    QVERIFY(!(last.blockFormat().alignment() & Qt::AlignHCenter));

    // With the scroll bars off, text that did not fit would be cut off unseen.
    QCOMPARE(browser->verticalScrollBar()->maximum(), 0);
    QCOMPARE(browser->horizontalScrollBar()->maximum(), 0);
}

void AboutWindowTest::linksGoToTheDesktop_data()
{
    // One row per URL scheme; each row installs a handler for its own scheme only.
    QTest::addColumn<QString>("href");
    QTest::newRow("web site") << "https://www.example.org/";
    QTest::newRow("e-mail") << "mailto:support@example.org";
}

void AboutWindowTest::linksGoToTheDesktop()
{
    QFETCH(QString, href);
    UrlCatcher catcher;
    const QString scheme = QUrl(href).scheme();
    // While the handler is set, URLs of this scheme that QDesktopServices opens go to catcher.Open
    // instead of the system.
    QDesktopServices::setUrlHandler(scheme, &catcher, "Open");

    AboutWindow about;
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    auto* browser = about.findChild<QTextBrowser*>("m_mainBrowser");
    // The text is captured before the click, so the checks at the end can show that the browser
    // stayed on its page.
    const QString text = browser->toPlainText();
    const QPoint link = LinkPosition(*browser, href);
    QVERIFY(!link.isNull());
    QTest::mouseClick(browser->viewport(), Qt::LeftButton, Qt::NoModifier, link);
    // Removed right after the click, so later rows and tests reach the real desktop handler again.
    QDesktopServices::unsetUrlHandler(scheme);

    // Exactly one URL must arrive, equal to the href clicked.
    QCOMPARE(catcher.urls, QList<QUrl>{QUrl(href)});
    QCOMPARE(browser->toPlainText(), text);
    // An empty source confirms that the browser did not load the link itself.
    QVERIFY(browser->source().isEmpty());
}

void AboutWindowTest::supportButton_data()
{
    QTest::addColumn<bool>("viewerStarts");
    QTest::newRow("viewer starts") << true;
    QTest::newRow("viewer cannot start") << false;
}

void AboutWindowTest::supportButton()
{
    QFETCH(bool, viewerStarts);
    // The fake's state is global and survives from one data row to the next, so it is reset before
    // each row.
    fake_help::Reset();
    fake_help::SetResult(viewerStarts);

    QWidget parent;
    AboutWindow about(&parent);
    test_support::ModalBoxAnswerer boxes;
    bool openAfterWarning = false;
    // The callback runs while about.exec() is blocking; its Escape press ends that exec with
    // Rejected.
    boxes.OnDialog([&](QDialog* dialog) {
        // pressed(), not clicked(): the press alone opens help.
        QTest::mousePress(dialog->findChild<QPushButton*>("m_supportButton"), Qt::LeftButton);
        // Read right after the press. In the failing row the warning box has already been answered
        // by then, so this shows the about dialog outlives the warning.
        openAfterWarning = dialog->isVisible();
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    QCOMPARE(about.exec(), int(QDialog::Rejected));

    // The single press asks for the support page exactly once.
    QCOMPARE(fake_help::RequestedPages(), QStringList{"support.htm"});
    QVERIFY(openAfterWarning);
    // The first box recorded is the about dialog itself, identified by its object name.
    QCOMPARE(boxes.Boxes().first().objectName, QStringLiteral("AboutWindow"));
    if (viewerStarts) {
        // A viewer that starts raises no warning, so only the about dialog was recorded.
        QCOMPARE(boxes.Count(), 1);
        return;
    }
    // A failing viewer adds a second box: a QMessageBox warning with a single OK button, titled
    // with the application name.
    QCOMPARE(boxes.Count(), 2);
    const test_support::ModalBoxAnswerer::Box warning = boxes.Last();
    QCOMPARE(warning.className, QStringLiteral("QMessageBox"));
    QCOMPARE(warning.title, QStringLiteral("Монитор защиты Вантрел II"));
    QCOMPARE(warning.text, QStringLiteral("Не удалось запустить справку."));
    QCOMPARE(warning.icon, QMessageBox::Warning);
    QCOMPARE(warning.buttons, QStringList{"OK"});
}

QTEST_MAIN(AboutWindowTest)
#include "tst_aboutwindow.moc"
