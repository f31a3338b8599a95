#pragma once
// Painting of an item tree: backgrounds, grid bands and borders, then each
// item's own drawing; containers before their children, collapsed items
// not at all. The painter's origin is the content's origin (scroll offsets
// already applied).

#include "ui/platform/Geometry.h"

#include <cstdint>

class LayoutNode;
class Painter;
struct LayoutContext;

void PaintTree(LayoutNode* root, Painter& painter, const LayoutContext& ctx);

// The rectangle an item occupies (margins excluded for leaves), window
// content pixels.
NRect ItemRect(const LayoutNode& node, const LayoutContext& ctx);

// A border width given in hundredths of a point, in pixels at a resolution:
// rounded half up, at least 1.
int32_t PointsToPixels(int32_t hundredths, int32_t dpi);

// The colour of the bands of a banded grid without a background of its own.
constexpr int32_t kBandColour = 245 + 256 * 245 + 65536 * 245;
