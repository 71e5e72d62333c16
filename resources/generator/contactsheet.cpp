/*
 * Builds one image for looking at the pictures. mockWindow paints an 800 by 470 imitation of the
 * main window from pictures looked up by fixed file names. contactSheet puts that mock at the top,
 * then lays every picture in the map out in rows on checkered cells, each captioned with its name
 * and size. std::map::at does the lookups, so a map that lacks any of those names throws
 * std::out_of_range. All cells are placed before anything is painted, because the sheet's height
 * is only known once the last row is set.
 */
#include "contactsheet.h"

#include "painting.h"

#include <QPainter>

namespace art
{

namespace
{

// Stretches the edges and middle of a nine-slice picture over Target, as a style sheet border-image does
// when the slices are uniform.
void drawNineSlice(QPainter& Painter, const QRect& Target, const QImage& Source, int Left, int Top, int Right,
                   int Bottom)
{
    // Xs and Ys are the slice edges in the source, and Xt and Yt are the same edges in the target.
    // QRect::right() and bottom() are the last pixel, hence the +1. Corner slices keep their size,
    // edges stretch one way and the middle stretches both ways. Example: a 48 by 48 source with
    // 16-pixel slices on a 150 by 118 target gives target columns 16, 118 and 16 wide and rows 16,
    // 86 and 16 tall, so the 16 by 16 middle becomes 118 by 86.
    const int Sw = Source.width();
    const int Sh = Source.height();
    const int Xs[] = {0, Left, Sw - Right, Sw};
    const int Ys[] = {0, Top, Sh - Bottom, Sh};
    const int Xt[] = {Target.left(), Target.left() + Left, Target.right() + 1 - Right, Target.right() + 1};
    const int Yt[] = {Target.top(), Target.top() + Top, Target.bottom() + 1 - Bottom, Target.bottom() + 1};
    for (int Row = 0; Row < 3; ++Row)
        for (int Column = 0; Column < 3; ++Column)
        {
            const QRect From(Xs[Column], Ys[Row], Xs[Column + 1] - Xs[Column], Ys[Row + 1] - Ys[Row]);
            const QRect To(Xt[Column], Yt[Row], Xt[Column + 1] - Xt[Column], Yt[Row + 1] - Yt[Row]);
            // A zero slice, like the hint's bottom, gives a row or column of zero size. A target
            // narrower than Left plus Right gives a middle of negative width. Both are empty rects
            // and are skipped, not drawn.
            if (From.isEmpty() || To.isEmpty())
                continue;
            Painter.drawImage(To, Source, From);
        }
}

// Sets the font and the TextColour pen on every call, so each label is independent of what was
// painted before. Text is centred unless Flags says otherwise.
void drawLabel(QPainter& Painter, const QRect& Box, const QString& Text, int Pixels,
               int Flags = Qt::AlignCenter)
{
    Painter.setFont(houseFont(Pixels, true, 0, true));
    Painter.setPen(TextColour);
    Painter.drawText(Box, Flags, Text);
}

// One package item as drawItem paints it. Each string that names a picture must be a key of the
// picture map.
struct TItemMock
{
    QString Logo;
    QString Button;
    QString Icon;
    QString Name;
    QString Version;
    bool Checked;
    int Progress; // -1: the button shows, else tenths of a percent on the bar
    QString BarText;
};

// Left and Top place the logo. The 150 by 118 panel is centred 160 pixels right of Left and starts
// 186 below Top. The 98 by 40 face, the two text rows and the check box row hang from the panel
// and the face at fixed offsets.
void drawItem(QPainter& Painter, const TPictures& P, int Left, int Top, const TItemMock& Item)
{
    Painter.drawImage(Left, Top, P.at(Item.Logo));
    const int PanelWidth = 150;
    const int PanelHeight = 118;
    const QRect Panel(Left + 160 - PanelWidth / 2, Top + 186, PanelWidth, PanelHeight);
    drawNineSlice(Painter, Panel, P.at("clientpackage-background.png"), 16, 16, 16, 16);
    const QRect Face(Panel.center().x() - 48, Panel.top() + 12, 98, 40);
    if (Item.Progress < 0)
    {
        Painter.drawImage(Face.topLeft(), P.at(Item.Button));
        const QImage& Icon = P.at(Item.Icon);
        // QRect::center() rounds down, so subtracting one less than half the icon's size centres
        // it exactly. A 98 by 40 face has its centre at (48, 19) from its corner. A 24 by 24 icon
        // then starts at (37, 8) and spans 37 to 60 and 8 to 31, centred on the face's 48.5 and
        // 19.5.
        Painter.drawImage(Face.center() - QPoint(Icon.width() / 2 - 1, Icon.height() / 2 - 1), Icon);
    }
    else
    {
        Painter.drawImage(Face, P.at("ProgressBar_BG.png"));
        const QRect Inner = Face.adjusted(2, 2, -2, -2);
        // The filled width is Inner's width times Progress over 1000, in integer arithmetic. The
        // 94-pixel inner bar at 598 gets 94 * 598 / 1000 = 56 pixels.
        Painter.drawImage(
            QRect(Inner.left(), Inner.top(), Inner.width() * Item.Progress / 1000, Inner.height()),
            P.at("ProgressBar.png"));
        drawLabel(Painter, Face, Item.BarText, 13);
    }
    drawLabel(Painter, QRect(Panel.left(), Face.bottom() + 7, PanelWidth, 16), Item.Name, 13);
    drawLabel(Painter, QRect(Panel.left(), Face.bottom() + 23, PanelWidth, 16), Item.Version, 13);
    const QPoint Box(Panel.left() + 22, Face.bottom() + 42);
    Painter.drawImage(Box, P.at(Item.Checked ? "checkbox-checked.png" : "checkbox-unchecked.png"));
    drawLabel(Painter, QRect(Box.x() + 20, Box.y(), 100, 16), QStringLiteral("Default Client"), 13,
              Qt::AlignLeft | Qt::AlignVCenter);
}

// Each source rect takes 800 columns from the background, the width of the window.
QImage mockWindow(const TPictures& P)
{
    constexpr int Width = 800;
    constexpr int Height = 470;
    QImage Image = newImage(Width, Height, Qt::black);
    QPainter Painter(&Image);
    Painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // border-image 0 0 450 0: the lowest 450 rows unscaled, the rest of the picture stretched above them.
    const QImage& Background = P.at("BackgroundImage.jpg");
    // Example: a 600-row background keeps its rows 150 to 599 one to one in window rows 20 to 469,
    // and squeezes its rows 0 to 149 into the top 20 window rows.
    const int Fixed = 450;
    Painter.drawImage(QRect(0, Height - Fixed, Width, Fixed), Background,
                      QRect(0, Background.height() - Fixed, Width, Fixed));
    Painter.drawImage(QRect(0, 0, Width, Height - Fixed), Background,
                      QRect(0, 0, Width, Background.height() - Fixed));

    // The first item shows its button and icon (Progress -1). The second shows a bar at 59.8
    // percent, with a rate as the bar's text.
    drawItem(Painter, P, 80, 11,
             {"VestraLogo_QT.png", "Button_Green_hover.png", "Icon_Play.png", "Vestra Online", "1.4.2", true,
              -1, QString()});
    drawItem(Painter, P, 400, 11,
             {"VestraLogo_Preview_disabled.png", "Button_Orange_idle.png", "Icon_Update.png",
              "Vestra Preview", "412.5/690.0 MB", false, 598, "3.2 MB/s"});

    // The 62-row strip ends on the window's last row, 469. Its pictures sit at fixed offsets from
    // its corners and centre.
    const QRect Hint(8, Height - 62, 784, 62);
    // Style sheet order is top, right, bottom, left: "5 5 0 5" leaves the bottom without a slice.
    drawNineSlice(Painter, Hint, P.at("hint-background.png"), 5, 5, 5, 0);
    const QImage& Quellin = P.at("QuellinLogo.png");
    Painter.drawImage(Hint.left() + 14, Hint.top() + 14, Quellin);
    Painter.drawImage(Hint.center().x() - 32, Hint.top() + 16, P.at("Twitter.png"));
    Painter.drawImage(Hint.center().x() + 4, Hint.top() + 16, P.at("Discord.png"));
    Painter.drawImage(Hint.right() - 80, Hint.top() + 16, P.at("icircle.png"));
    Painter.setFont(houseFont(11, true, 0, true));
    Painter.setPen(TextColour);
    Painter.drawText(QRect(Hint.right() - 48, Hint.top() + 16, 44, 28), Qt::AlignVCenter | Qt::AlignLeft,
                     QStringLiteral("v0.0.12"));
    return Image;
}

// Fills Box dark, then paints lighter 8 by 8 squares every 16 pixels, starting every other row 8
// pixels later. For a box at top 100, the row at 108 has (8 / 8) % 2 = 1 and so starts at left +
// 8. intersected clips the squares at the box's edges.
void drawChecker(QPainter& Painter, const QRect& Box)
{
    Painter.fillRect(Box, QColor(0x3A, 0x3A, 0x3A));
    for (int Y = Box.top(); Y <= Box.bottom(); Y += 8)
        for (int X = Box.left() + ((Y - Box.top()) / 8 % 2) * 8; X <= Box.right(); X += 16)
            Painter.fillRect(QRect(X, Y, 8, 8).intersected(Box), QColor(0x50, 0x50, 0x50));
}

} // namespace

QImage contactSheet(const TPictures& Pictures)
{
    constexpr int Width = 1600;
    constexpr int Margin = 16;
    constexpr int Caption = 18;
    const QImage Mock = mockWindow(Pictures);

    // Lay the pictures out in rows, the background last since it is the widest.
    struct TCell
    {
        QString Name;
        QRect Box;
        int Zoom;
    };
    std::vector<TCell> Cells;
    int X = Margin;
    // Cells start below the mock, at 16 + its height + 16, which is 502 for a 470-row mock.
    int Y = Margin + Mock.height() + Margin;
    int RowHeight = 0;
    // Place appends one cell and advances the cursor, which it captures by reference. A cell that
    // would pass the right margin at 1584 starts a new row below the tallest cell of the current
    // row.
    const auto Place = [&](const QString& Name, const QImage& Image)
    {
        // Pictures at most 40 by 64 are shown twice, once as they are and once four times larger
        // beside it, so their cell is five widths wide plus gaps. A 24 by 24 picture needs 24 * 5
        // + 8 = 128, raised to the 150 minimum, and is 24 * 4 + 18 + 8 = 122 tall. A 98 by 40
        // picture is not zoomed and gets 150 by 66.
        const int Zoom = (Image.width() <= 40 && Image.height() <= 64) ? 4 : 1;
        const int CellWidth = std::max(Image.width() * (Zoom > 1 ? Zoom + 1 : 1) + 8, 150);
        const int CellHeight = Image.height() * Zoom + Caption + 8;
        if (X + CellWidth > Width - Margin)
        {
            X = Margin;
            Y += RowHeight + Margin;
            RowHeight = 0;
        }
        Cells.push_back({Name, QRect(X, Y, CellWidth, CellHeight), Zoom});
        X += CellWidth + Margin;
        RowHeight = std::max(RowHeight, CellHeight);
    };
    // std::map visits names in sorted key order, so the layout does not depend on insertion order.
    for (const auto& [Name, Image] : Pictures)
        if (Name != QLatin1String("BackgroundImage.jpg"))
            Place(Name, Image);
    X = Width; // the background starts a row of its own
    // Moving X to the sheet's width makes the wrap test true for any width. Pictures.at throws if
    // the map has no background.
    Place(QStringLiteral("BackgroundImage.jpg"), Pictures.at(QStringLiteral("BackgroundImage.jpg")));
    // The bottom of the last row plus one margin.
    const int Height = Y + RowHeight + Margin;

    QImage Sheet = newImage(Width, Height, QColor(0x18, 0x18, 0x18));
    QPainter Painter(&Sheet);
    Painter.drawImage(Margin, Margin, Mock);
    drawLabel(Painter, QRect(Margin + Mock.width() + Margin, Margin, 400, 20),
              QStringLiteral("mock main window"), 13, Qt::AlignLeft | Qt::AlignTop);
    for (const TCell& Cell : Cells)
    {
        const QImage& Image = Pictures.at(Cell.Name);
        // Area is the cell below its caption row. The picture sits 4 pixels in, and the zoomed
        // copy starts at 8 plus the picture's width, matching the width Place reserved.
        const QRect Area(Cell.Box.left(), Cell.Box.top() + Caption, Cell.Box.width(),
                         Cell.Box.height() - Caption);
        drawChecker(Painter, Area);
        Painter.drawImage(Area.left() + 4, Area.top() + 4, Image);
        if (Cell.Zoom > 1)
            Painter.drawImage(QRect(Area.left() + 8 + Image.width(), Area.top() + 4,
                                    Image.width() * Cell.Zoom, Image.height() * Cell.Zoom),
                              Image);
        // The caption reads the name, two spaces, then width x height, such as a.png  24x24.
        drawLabel(Painter, QRect(Cell.Box.left(), Cell.Box.top(), Cell.Box.width(), Caption),
                  QStringLiteral("%1  %2x%3").arg(Cell.Name).arg(Image.width()).arg(Image.height()), 11,
                  Qt::AlignLeft | Qt::AlignVCenter);
    }
    return Sheet;
}

} // namespace art
