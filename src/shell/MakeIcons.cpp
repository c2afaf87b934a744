// Build tool: the program's icon as PNG files for the hicolor icon theme.
//     ruzor-make-icons ICON.xpm FOLDER SIZE...
// writes FOLDER/SIZExSIZE/apps/ruzor.png for each size.

#include <QDir>
#include <QImage>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s ICON.xpm FOLDER SIZE...\n", argv[0]);
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    const QImage icon(source, "XPM");
    if (icon.isNull()) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    for (int index = 3; index < argc; ++index) {
        bool isNumber = false;
        const int size = QByteArray(argv[index]).toInt(&isNumber);
        if (!isNumber || size <= 0) {
            std::fprintf(stderr, "%s: %s is no icon size\n", argv[0], argv[index]);
            return 2;
        }
        // The drawing is pixel art: whole multiples keep its square pixels sharp, other sizes
        // are filtered.
        const Qt::TransformationMode mode =
                size % icon.width() == 0 ? Qt::FastTransformation : Qt::SmoothTransformation;
        const QImage image = icon.scaled(size, size, Qt::IgnoreAspectRatio, mode);
        const QString folder =
                QStringLiteral("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[2])).arg(size);
        if (!QDir().mkpath(folder) || !image.save(folder + QStringLiteral("/ruzor.png"), "PNG")) {
            std::fprintf(stderr, "%s: cannot write %s/ruzor.png\n", argv[0], qPrintable(folder));
            return 1;
        }
    }
    return 0;
}
