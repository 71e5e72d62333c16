// Draws every picture of the launcher into the directory given as the first argument.
// "--sheet <file>" also writes a contact sheet for looking at them.

#include "contactsheet.h"
#include "controls.h"
#include "emblems.h"
#include "painting.h"
#include "panels.h"
#include "splashes.h"

#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImageWriter>
#include <QTextStream>

#include <cstdio>

namespace
{

// Builds every picture in memory, keyed by its output file name; main writes each one under that
// name, so renaming a key renames the file the launcher must load.
art::TPictures drawAll()
{
    using namespace art;
    TPictures Pictures;
    Pictures["BackgroundImage.jpg"] = windowBackground();

    // Four base colours times three states give twelve buttons, named like Button_Blue_hover.png
    // from these table strings, so the strings must match the names the launcher asks for.
    const std::pair<const char*, QColor> Colours[] = {{"Blue", QColor(0x1F, 0x5F, 0xC0)},
                                                      {"Green", QColor(0x3C, 0x8E, 0x22)},
                                                      {"Orange", QColor(0xD0, 0x74, 0x14)},
                                                      {"Red", QColor(0xB0, 0x24, 0x24)}};
    const std::pair<const char*, EButtonState> States[] = {
        {"idle", EButtonState::Idle}, {"hover", EButtonState::Hover}, {"pressed", EButtonState::Pressed}};
    for (const auto& [Colour, Base] : Colours)
        for (const auto& [State, Kind] : States)
            Pictures[QStringLiteral("Button_%1_%2.png").arg(QLatin1String(Colour), QLatin1String(State))] =
                button(Base, Kind);

    Pictures["Icon_Download.png"] = icon(EIcon::Download);
    Pictures["Icon_Play.png"] = icon(EIcon::Play);
    Pictures["Icon_Update.png"] = icon(EIcon::Update);

    // The launcher's own screens glow blue; the game's start glows like embers.
    const QColor LauncherHalo(0x2A, 0x5C, 0x9A);
    Pictures["LauncherLogo_QT.png"] = splashCard(QStringLiteral("Launcher"), false, LauncherHalo);
    Pictures["LauncherLogo_UpdatingLauncher.png"] =
        splashCard(QStringLiteral("Updating launcher..."), true, LauncherHalo);
    Pictures["VestraLogo_LaunchingClient.png"] =
        splashCard(QStringLiteral("Launching game..."), true, QColor(0x8A, 0x4A, 0x22));

    // The regular client's logo, and the variants the package item names by generation and variant.
    const QImage Regular = packageLogo(QString(), QColor());
    Pictures["VestraLogo_QT.png"] = Regular;
    // The greyed logo is derived from the same image, so the two always match in shape.
    Pictures["VestraLogo_QT_disabled.png"] = disabledLogo(Regular);
    const std::pair<const char*, QColor> Variants[] = {{"Classic", QColor(0x8A, 0x5A, 0x2A)},
                                                       {"Preview", QColor(0x1F, 0x6A, 0xB0)},
                                                       {"Beta", QColor(0x6A, 0x3A, 0xA8)},
                                                       {"Test", QColor(0xA0, 0x2A, 0x2A)}};
    // Each variant's word is upper-cased for the drawn label and used as written in the file name:
    // Classic gives the label CLASSIC and the files VestraLogo_Classic.png and
    // VestraLogo_Classic_disabled.png.
    for (const auto& [Word, Colour] : Variants)
    {
        const QImage Logo = packageLogo(QString::fromLatin1(Word).toUpper(), Colour);
        Pictures[QStringLiteral("VestraLogo_%1.png").arg(QLatin1String(Word))] = Logo;
        Pictures[QStringLiteral("VestraLogo_%1_disabled.png").arg(QLatin1String(Word))] = disabledLogo(Logo);
    }

    Pictures["QuellinLogo.png"] = quellinLogo(132, 34);
    Pictures["Twitter.png"] = badge(EBadge::Twitter);
    Pictures["Discord.png"] = badge(EBadge::Discord);
    Pictures["icircle.png"] = badge(EBadge::About);

    Pictures["ProgressBar.png"] = progressBarChunk();
    Pictures["ProgressBar_BG.png"] = progressBarBackground();
    Pictures["checkbox-checked.png"] = checkBox(true);
    Pictures["checkbox-unchecked.png"] = checkBox(false);
    Pictures["clientpackage-background.png"] = clientPackagePanel();
    Pictures["hint-background.png"] = hintPanel();

    Pictures["scrollbar-texture-vertical.png"] = scrollBarTrack();
    Pictures["scrollbar-handle-vertical.png"] = scrollBarHandle();
    Pictures["scrollbar-buttonup-up.png"] = scrollBarArrow(true, false);
    Pictures["scrollbar-buttonup-down.png"] = scrollBarArrow(true, true);
    Pictures["scrollbar-buttondown-up.png"] = scrollBarArrow(false, false);
    Pictures["scrollbar-buttondown-down.png"] = scrollBarArrow(false, true);
    return Pictures;
}

// Saves one picture and picks its settings from the path: only a lowercase ".jpg" suffix selects
// the JPEG branch, and any other path is written as ARGB32 with the strongest compression. Returns
// whether the writer succeeded.
bool save(const QImage& Image, const QString& Path)
{
    QImageWriter Writer(Path);
    if (Path.endsWith(QLatin1String(".jpg")))
    {
        Writer.setQuality(92);
        Writer.setOptimizedWrite(true);
        // JPEG carries no alpha, so the image is converted to RGB32 first; quality 92 trades file
        // size against detail.
        return Writer.write(Image.convertToFormat(QImage::Format_RGB32));
    }
    // For PNG a quality of 0 asks for the strongest deflate level; the pixels stay exact.
    Writer.setQuality(0);
    // Converting from premultiplied to straight ARGB32 hands the writer unpremultiplied colour for
    // the PNG.
    return Writer.write(Image.convertToFormat(QImage::Format_ARGB32));
}

} // namespace

int main(int argc, char* argv[])
{
    // A QGuiApplication must exist before any font or painter is used, and houseFont and every
    // drawing function need both.
    QGuiApplication Application(argc, argv);
    const QStringList Arguments = Application.arguments();
    // Index 0 is the program itself, so fewer than two arguments means no output directory was
    // given; this case exits with status 2, and every other failure exits with 1.
    if (Arguments.size() < 2)
    {
        std::fprintf(stderr, "usage: vestra_art_generator <output directory> [--sheet <file>]\n");
        return 2;
    }
    // Another fallback font would silently change every picture, so refuse to draw without it.
    if (QFontInfo(art::houseFont(12)).family() != QLatin1String("Liberation Sans"))
    {
        // QFontInfo reports the family actually matched, so any substituted font shows up here as
        // a different name.
        std::fprintf(stderr, "font \"Liberation Sans\" is not installed (Debian: fonts-liberation)\n");
        return 1;
    }
    const QDir Output(Arguments.at(1));
    // An existing directory is used as it is; otherwise mkpath creates it along with any missing
    // parents.
    if (!Output.exists() && !QDir().mkpath(Output.path()))
    {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(Output.path()));
        return 1;
    }

    const art::TPictures Pictures = drawAll();
    // Writing stops at the first failure, and pictures already saved stay on disk.
    for (const auto& [Name, Image] : Pictures)
    {
        if (!save(Image, Output.filePath(Name)))
        {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(Output.filePath(Name)));
            return 1;
        }
    }
    std::printf("%d pictures written to %s\n", int(Pictures.size()), qPrintable(Output.path()));

    // indexOf returns -1 when the flag is absent; requiring more than 0 also skips the program
    // name. A flag with no file name after it is ignored without an error.
    const int Sheet = Arguments.indexOf(QStringLiteral("--sheet"));
    if (Sheet > 0 && Sheet + 1 < Arguments.size())
    {
        // The sheet also goes through save, so its file suffix decides between JPEG and PNG.
        if (!save(art::contactSheet(Pictures), Arguments.at(Sheet + 1)))
        {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(Arguments.at(Sheet + 1)));
            return 1;
        }
    }
    return 0;
}
