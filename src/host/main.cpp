#include "host_application.h"
#include "platform/app_platform.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    orvanta::AppPlatform::setMobile(orvanta::AppPlatform::profileFromEnvironment() ||
                                    QApplication::arguments().contains(QStringLiteral("--mobile")));
    orvanta::HostApplication host;
    return host.run();
}
