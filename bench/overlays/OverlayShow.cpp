// Shows one overlay as a recording would and reports the CPU the process spends meanwhile:
//   spulwerk_overlay_show picker|countdown|arm|panel|panel-webcam [seconds]
// The panel's time changes twice a second and the webcam picture 30 times a second, as the
// program drives them. Prints "cpu <percent of one core> over <seconds> s" on stdout. Also
// used for screenshots of the overlays under Xvfb.
#include "app/overlays/CountdownWindow.h"
#include "app/overlays/RecordingPanel.h"
#include "app/overlays/RegionArmPanel.h"
#include "app/overlays/RegionPicker.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A stand-in webcam picture: a gradient with a moving bar.
QImage webcamPicture(int frame) {
    QImage image(640, 480, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 640, 480);
    gradient.setColorAt(0, QColor(40, 90, 160));
    gradient.setColorAt(1, QColor(220, 160, 90));
    painter.fillRect(image.rect(), gradient);
    painter.fillRect((frame * 8) % 640, 0, 60, 480, QColor(250, 250, 250));
    return image;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::string what = argc > 1 ? argv[1] : "panel";
    double seconds = argc > 2 ? std::atof(argv[2]) : 10;

    spulwerk::CountdownWindow countdown;
    spulwerk::RegionArmPanel arm;
    spulwerk::RecordingPanel panel;
    QTimer tick, webcam;
    int elapsed = 0, frame = 0;
    std::vector<QImage> pictures;
    if (what == "picker") {
        spulwerk::RegionPicker::pick(QGuiApplication::primaryScreen(), [](std::optional<QRect> r) {
            if (r)
                std::printf("region %d %d %d %d\n", r->x(), r->y(), r->width(), r->height());
            else
                std::printf("region none\n");
            std::fflush(stdout);
        });
    } else if (what == "countdown") {
        countdown.run(nullptr, 3, [] {});
    } else if (what == "arm") {
        arm.show(nullptr);
    } else if (what == "panel" || what == "panel-webcam") {
        bool withWebcam = what == "panel-webcam";
        panel.show(nullptr, withWebcam);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            ++elapsed;
            int s = elapsed / 2;
            panel.setText(QString::asprintf("%d:%02d", s / 60, s % 60));
        });
        tick.start(500);
        if (withWebcam) {
            // Made beforehand: the figure is what the panel costs, not the stand-in camera.
            for (int i = 0; i < 30; ++i)
                pictures.push_back(webcamPicture(i * 3));
            QObject::connect(&webcam, &QTimer::timeout, [&] {
                panel.setWebcamFrame(pictures[size_t(frame++) % pictures.size()]);
            });
            webcam.start(33);
        }
    } else {
        std::fprintf(stderr, "unknown overlay %s\n", what.c_str());
        return 2;
    }

    // The first second (start-up, fonts, first paint) is left out of the figure.
    double startCpu = 0;
    QElapsedTimer wall;
    QTimer::singleShot(1000, [&] {
        startCpu = cpuSeconds();
        wall.start();
    });
    QTimer::singleShot(int((1 + seconds) * 1000), [&] {
        double used = cpuSeconds() - startCpu, span = double(wall.elapsed()) / 1000;
        std::printf("cpu %.2f %% over %.1f s\n", 100 * used / span, span);
        std::fflush(stdout);
        app.quit();
    });
    return app.exec();
}
