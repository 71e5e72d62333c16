#pragma once

#include <QImage>

// The game's and the publisher's marks, drawn on transparent pictures so every screen can place them.
namespace art
{

// The Vestra crest: a gold ring around a four-pointed star and a bladed "V" holding an arcane gem.
QImage vestraEmblem(int Size);

// "VESTRA" over "ONLINE" in engraved gold, Width wide; the height follows from the width.
QImage vestraWordmark(int Width);

// The publisher's mark: a spring-drop monogram and the name "QUELLIN".
QImage quellinLogo(int Width, int Height);

} // namespace art
