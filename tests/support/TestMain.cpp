// The main of every test program: one Qt application and the French locale of the store
// servers. The window's test programs get a widgets application (offscreen in the test runs),
// the others a core one, so that they do not load the widgets.
#include <gtest/gtest.h>

#ifdef ZUNA_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif
#include <QLocale>

int main(int argc, char** argv) {
#ifdef ZUNA_TEST_WIDGETS
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    TestApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
