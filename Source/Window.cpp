#include "Window.h"
#include "FastMath.h"
#include "Processor.h"
#include "qv/JuceCompat.h"
#include "qv/Look.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
#endif

namespace
{
/**
    The graph's plot, rasterised by hand: the two level areas and, over them, the reduction line. For
    each pixel column, the exact share of each pixel that lies under a level line or within the line's
    stroke (the same antialiasing a path fill gives), composited over the panel into opaque pixels at
    the physical pixels in force. A path of 1600 points per area costs the framework's general polygon
    filler several times as much, and the plot is drawn thirty times a second.
*/
class LevelAreas
{
public:
    /** The size in pixels of the picture of a plot `width` x `height` physical pixels from (`left`,
        `top`) within it. */
    static juce::Point<int> extent (float width, float height, float left, float top) noexcept
    {
        return { std::max (1, (int) std::ceil (left + width - 0.001f)), std::max (1, (int) std::ceil (top + height - 0.001f)) };
    }

    /** The panel (with its rounded corners on the background) that the areas are drawn over, and the
        colours that do not change from frame to frame: the plot is `width` x `height` physical pixels
        from (`left`, `top`) within the picture, a fraction of a pixel each, so that the picture lies on
        the device's pixel grid; its pixels are `format` (RGB or ARGB). */
    void prepare (float width, float height, float left, float top, float scale, juce::Colour input, juce::Colour outputTop,
                  juce::Colour outputBottom, juce::Image::PixelFormat format)
    {
        const auto [w, h] = extent (width, height, left, top);
        if (image.isValid() && image.getWidth() == w && image.getHeight() == h && prepared == juce::Rectangle<float> (left, top, width, height)
            && preparedScale == scale && image.getFormat() == format)
            return;

        prepared = { left, top, width, height };
        preparedScale = scale;
        image = juce::Image (format, w, h, false, juce::SoftwareImageType());
        base = juce::Image (format, w, h, false, juce::SoftwareImageType());
        {
            juce::Graphics g (base);
            g.fillAll (qv::kBg);
            g.setColour (qv::kPanel);
            g.fillRoundedRectangle (prepared, 6.0f * scale);
        }
        corner = (int) std::ceil (6.0f * scale) + 1;

        inputColour = premultiplied (input);
        panelColour = premultiplied (qv::kPanel);
        inputOverPanel = { inputColour.r - inputColour.a * panelColour.r, inputColour.g - inputColour.a * panelColour.g,
                           inputColour.b - inputColour.a * panelColour.b, 0.0f }; // what the input adds to the panel, per unit of coverage
        const auto inputOver = over (inputColour, panelColour, 1.0f);
        panelTop = (int) std::ceil (top);

        // The plain panel's rows are shaded four at a time, with the colours as 0..255, red, green and
        // blue, each put in at its byte of a pixel (and alpha, where there is one, opaque).
        juce::uint8 order[4] {};
        if (format == juce::Image::ARGB)
        {
            juce::PixelARGB probe;
            probe.setARGB (3, 0, 1, 2);
            std::memcpy (order, &probe, sizeof (probe));
        }
        else
        {
            juce::PixelRGB probe;
            probe.setARGB (255, 0, 1, 2);
            std::memcpy (order, &probe, sizeof (probe));
        }
        opaque = 0;
        for (int k = 0; k < (format == juce::Image::ARGB ? 4 : 3); ++k)
        {
            if (order[k] < 3)
                shift[order[k]] = 8 * k;
            else
                opaque = 0xFFu << (8 * k);
        }
        auto channel = [] (const Colour4& c, int k) { return (k == 0 ? c.r : k == 1 ? c.g
                                                                                    : c.b)
                                                          * 255.0f; };
        for (int k = 0; k < 3; ++k)
        {
            panelBytes[k] = channel (panelColour, k);
            inputBytes[k] = channel (inputOverPanel, k);
            outputBytes[k].resize ((size_t) h + 4);
        }
        outputAlpha.resize ((size_t) h + 4);
        output.resize ((size_t) h);
        both = juce::Image (format, w, h, false, juce::SoftwareImageType());
        const juce::Image::BitmapData bothRows (both, juce::Image::BitmapData::writeOnly);
        for (int r = 0; r < h; ++r)
        {
            // The output's gradient runs from the plot's top to its bottom, read at each row's centre.
            output[(size_t) r] = premultiplied (outputTop.interpolatedWith (outputBottom, std::clamp (((float) r + 0.5f - top) / height, 0.0f, 1.0f)));
            outputAlpha[(size_t) r] = output[(size_t) r].a;
            for (int k = 0; k < 3; ++k)
                outputBytes[k][(size_t) r] = channel (output[(size_t) r], k);
            const auto whole = colour (over (output[(size_t) r], inputOver, 1.0f));
            for (int c = 0; c < w; ++c)
                bothRows.setPixelColour (c, r, whole);
        }
        changesIn.assign ((size_t) h + 3, 0.0);
        changesOut.assign ((size_t) h + 3, 0.0);
        shareIn.assign ((size_t) h + 4, 0.0f);
        shareOut.assign ((size_t) h + 4, 0.0f);
        sides.reserve (CompEngine::kHistorySlots);
        upperEdge.reserve (2 * CompEngine::kHistorySlots + 4);
        lowerEdge.reserve (2 * CompEngine::kHistorySlots + 4);
        skipped.reserve (CompEngine::kHistorySlots + (size_t) w);
    }

    /** The picture of the size and format prepared, for draw() to draw into where nothing else is given. */
    juce::Image& picture() noexcept { return image; }

    /** Draws the picture into `to`, pixels of the size and format prepared (every one is written): `in`
        and `out` are the level lines' heights in its pixels, one per slot, the slots spread evenly over
        the plot's width, the areas filled down to the plot's bottom. */
    void draw (const juce::Image::BitmapData& to, const float* in, const float* out, int slots)
    {
        const int w = image.getWidth(), h = image.getHeight();
        jassert (to.width == w && to.height == h && to.pixelFormat == image.getFormat());
        const juce::Image::BitmapData from (base, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData whole (both, juce::Image::BitmapData::readOnly);

        // Start from the picture with both areas whole everywhere: below both lines, which is most of
        // the plot, each pixel is then already right, and each column puts in what lies above that.
        for (int y = 0; y < h; ++y)
            std::memcpy (to.getLinePointer (y), whole.getLinePointer (y), (size_t) (w * to.pixelStride));

        const float start = prepared.getX(), end = prepared.getRight(), bottom = prepared.getBottom();
        const float step = prepared.getWidth() / (float) (slots - 1);
        int segment = 0;
        for (int c = 0; c < w; ++c)
        {
            const float left = std::max ((float) c, start), right = std::min ((float) c + 1.0f, end);
            if (right <= left)
            {
                for (int r = 0; r < h; ++r)
                    copyPixel (to, from, c, r);
                continue;
            }

            Span spanIn, spanOut;
            // Every piece of the two lines over this column.
            while (segment < slots - 1 && start + (float) (segment + 1) * step <= left)
                ++segment;
            for (int i = segment; i < slots - 1 && start + (float) i * step < right; ++i)
            {
                const float x0 = start + (float) i * step, x1 = start + (float) (i + 1) * step;
                const float a = std::max (left, x0), b = std::min (right, x1);
                if (b <= a)
                    continue;
                const float t0 = (a - x0) / step, t1 = (b - x0) / step;
                addPiece (spanIn, changesIn.data(), b - a, in[i] + (in[i + 1] - in[i]) * t0, in[i] + (in[i + 1] - in[i]) * t1, h);
                addPiece (spanOut, changesOut.data(), b - a, out[i] + (out[i + 1] - out[i]) * t0, out[i] + (out[i + 1] - out[i]) * t1, h);
            }

            writeColumn (to, from, c, right - left, spanIn, spanOut, bottom, c < corner || c >= w - corner);
        }
    }

    /** Strokes the polyline through `points` (in the picture's pixels, x rising) `thickness` wide into
        `to`, the pixels draw() drew, with mitred joins and flat ends, within `clip`: the shape a path
        stroke gives. The stroke covers what lies below its upper edge and not below its lower one,
        each edge a polyline through the joins' mitre points, so each pixel's share of it is worked
        out exactly, column by column, from the pieces of the two edges over the column.

        Where a join is not a plain mitre (a sharp turn, or sides too short for the turn) the columns
        within seven half-widths of it are left out: only there can the stroke differ from the edges
        drawn here. Returns those column ranges, for the caller to stroke the path over. */
    const std::vector<juce::Range<int>>& stroke (const juce::Image::BitmapData& to, const juce::Point<float>* points, size_t count,
                                                 float thickness, juce::Colour colour, juce::Rectangle<int> clip)
    {
        skipped.clear();
        if (count < 2)
            return skipped;
        const float half = 0.5f * thickness, reach = 7.0f * half;
        upperEdge.clear();
        lowerEdge.clear();
        sides.clear();
        for (size_t i = 0; i + 1 < count; ++i)
        {
            const auto d = points[i + 1] - points[i];
            const float length = std::sqrt (d.x * d.x + d.y * d.y);
            sides.push_back ({ d / length, length });
        }
        auto offset = [half] (juce::Point<float> u) { return juce::Point<float> (half * u.y, -half * u.x); }; // to the upper side
        auto leaveOut = [&] (float x) {
            const juce::Range<int> columns ((int) std::floor (x - reach), (int) std::ceil (x + reach));
            if (! skipped.empty() && skipped.back().getEnd() >= columns.getStart())
                skipped.back() = skipped.back().getUnionWith (columns);
            else
                skipped.push_back (columns);
        };
        auto turnsBack = [] (const std::vector<juce::Point<float>>& edge, juce::Point<float> v) { return ! edge.empty() && ! (v.x >= edge.back().x); };

        // The flat end at the first point: both edges start at its leftmost corner, one of them running
        // along the end to the other corner.
        {
            const auto o = offset (sides[0].u), p = points[0];
            if (o.x > 0.0f)
                upperEdge.push_back (p - o);
            upperEdge.push_back (p + o);
            if (o.x < 0.0f)
                lowerEdge.push_back (p + o);
            lowerEdge.push_back (p - o);
        }
        for (size_t k = 1; k + 1 < count; ++k)
        {
            const auto& [u0, l0] = sides[k - 1];
            const auto& [u1, l1] = sides[k];
            const float dot = u0.x * u1.x + u0.y * u1.y, cross = u0.x * u1.y - u0.y * u1.x;
            // The mitre point lies half * tan (turn / 2) past each side's end: on the inner side it must
            // fall within both sides, on the outer side a path stroke keeps it up to six half-widths out.
            const float beyond = dot > -0.9f ? half * std::abs (cross) / (1.0f + dot) : std::numeric_limits<float>::infinity();
            const auto mitre = (offset (u0) + offset (u1)) / (1.0f + dot);
            if (beyond <= std::min (l0, l1) && beyond < 6.0f * half && ! turnsBack (upperEdge, points[k] + mitre)
                && ! turnsBack (lowerEdge, points[k] - mitre))
            {
                upperEdge.push_back (points[k] + mitre);
                lowerEdge.push_back (points[k] - mitre);
            }
            else
            {
                // Each side's own corners: away from here, the sides run where they would.
                upperEdge.insert (upperEdge.end(), { points[k] + offset (u0), points[k] + offset (u1) });
                lowerEdge.insert (lowerEdge.end(), { points[k] - offset (u0), points[k] - offset (u1) });
                leaveOut (points[k].x);
            }
        }
        {
            // The flat end at the last point: both edges end at its rightmost corner.
            const auto o = offset (sides.back().u), p = points[count - 1];
            if (turnsBack (upperEdge, p + o) || turnsBack (lowerEdge, p - o))
                leaveOut (p.x);
            upperEdge.push_back (p + o);
            if (o.x < 0.0f)
                upperEdge.push_back (p - o);
            lowerEdge.push_back (p - o);
            if (o.x > 0.0f)
                lowerEdge.push_back (p + o);
        }

        clip = clip.getIntersection ({ 0, 0, to.width, to.height });
        const float top = (float) clip.getY(), bottom = (float) clip.getBottom();
        const float alpha = colour.getFloatAlpha();
        alignas (16) float bytes[4] { 255.0f, 255.0f, 255.0f, 255.0f }; // the colour by byte of a pixel, alpha opaque
        const float rgb[3] { (float) colour.getRed(), (float) colour.getGreen(), (float) colour.getBlue() };
        for (int k = 0; k < 3; ++k)
            bytes[shift[k] / 8] = rgb[k];
        size_t nextUpper = 0, nextLower = 0, nextSkipped = 0;
        for (int c = std::max (clip.getX(), (int) std::floor (upperEdge.front().x)); c < std::min ((int) std::ceil (upperEdge.back().x), clip.getRight()); ++c)
        {
            while (nextSkipped < skipped.size() && skipped[nextSkipped].getEnd() <= c)
                ++nextSkipped;
            if (nextSkipped < skipped.size() && skipped[nextSkipped].contains (c))
                continue;

            // The pieces of both edges over the column, held within the clip's rows: the lower edge's
            // with their widths negative, taking away what lies below it.
            size_t pieceCount = 0;
            float first = bottom, last = top;
            bool full = false;
            auto collect = [&] (const std::vector<juce::Point<float>>& edge, size_t& next, float sign) {
                const float left = (float) c, right = left + 1.0f;
                while (next + 1 < edge.size() && edge[next + 1].x <= left)
                    ++next;
                for (size_t i = next; i + 1 < edge.size() && edge[i].x < right; ++i)
                {
                    const auto a = edge[i], b = edge[i + 1];
                    const float x0 = std::max (left, a.x), x1 = std::min (right, b.x);
                    if (! (x1 > x0))
                        continue;
                    const float slope = (b.y - a.y) / (b.x - a.x), y0 = a.y + slope * (x0 - a.x), y1 = a.y + slope * (x1 - a.x);
                    if (pieceCount == columnPieces.size())
                    {
                        full = true;
                        return;
                    }
                    if (std::min (y0, y1) >= top && std::max (y0, y1) <= bottom)
                    {
                        columnPieces[pieceCount++] = pieceOf (sign * (x1 - x0), y0, y1);
                        first = std::min (first, std::min (y0, y1));
                        last = std::max (last, std::max (y0, y1));
                        continue;
                    }
                    // Split where the piece crosses the clip's top or bottom, each part held within.
                    float at[4] { 0.0f, 1.0f, 1.0f, 1.0f };
                    int n = 1;
                    for (const float bound : { top, bottom })
                        if ((y0 - bound) * (y1 - bound) < 0.0f)
                            at[n++] = (bound - y0) / (y1 - y0);
                    at[n++] = 1.0f;
                    std::sort (at, at + n);
                    for (int j = 0; j + 1 < n; ++j)
                    {
                        if (! (at[j + 1] > at[j]))
                            continue;
                        if (pieceCount == columnPieces.size())
                        {
                            full = true;
                            return;
                        }
                        const float p0 = std::clamp (y0 + (y1 - y0) * at[j], top, bottom), p1 = std::clamp (y0 + (y1 - y0) * at[j + 1], top, bottom);
                        columnPieces[pieceCount++] = pieceOf (sign * (x1 - x0) * (at[j + 1] - at[j]), p0, p1);
                        first = std::min (first, std::min (p0, p1));
                        last = std::max (last, std::max (p0, p1));
                    }
                }
            };
            collect (upperEdge, nextUpper, 1.0f);
            collect (lowerEdge, nextLower, -1.0f);
            if (full)
            {
                // More corners in one column than kept apart: the path's stroke draws it.
                if (nextSkipped > 0 && skipped[nextSkipped - 1].getEnd() == c)
                    skipped[nextSkipped - 1].setEnd (c + 1);
                else
                    skipped.insert (skipped.begin() + (std::ptrdiff_t) nextSkipped, { c, c + 1 });
                continue;
            }

            const int r0 = std::max (clip.getY(), (int) first), r1 = std::min ((int) std::ceil (last), clip.getBottom());
            for (int r = r0; r < r1; r += 4)
            {
                alignas (16) float cover[4];
                coverRows (r, pieceCount, cover);
                for (int j = 0; j < std::min (4, r1 - r); ++j)
                {
                    const float amount = alpha * std::min (std::max (cover[j], 0.0f), 1.0f);
                    if (amount > 1.0e-6f)
                        blendPixel (to.getPixelPointer (c, r + j), to.pixelStride, bytes, amount);
                }
            }
        }
        return skipped;
    }

private:
    struct Colour4
    {
        float r, g, b, a; // premultiplied, 0..1
    };

    /** Rows from `top` on are touched by a piece's slope; from `full` on every piece covers them. */
    struct Span
    {
        int top = std::numeric_limits<int>::max(), full = 0;
        float width = 0.0f;
    };

    static Colour4 premultiplied (juce::Colour c)
    {
        const float a = c.getFloatAlpha();
        return { c.getFloatRed() * a, c.getFloatGreen() * a, c.getFloatBlue() * a, a };
    }

    /** `top` at `amount` of its coverage over `under`. */
    static Colour4 over (const Colour4& top, const Colour4& under, float amount) noexcept
    {
        const float keep = 1.0f - top.a * amount;
        return { top.r * amount + under.r * keep, top.g * amount + under.g * keep, top.b * amount + under.b * keep, top.a * amount + under.a * keep };
    }

    /** Adds a straight piece of line from y0 to y1, `dx` wide, to a column. Each row's share of the area
        under the piece is ∫ clamp (r + 1 - max (y, r), 0, 1) dx; as a function of r it is flat above
        the piece, a straight ramp where the piece's slope passes and flat again below, so its second
        differences vanish but for three rows at each end of the slope. Those are what is kept: the
        work per piece stays the same however many rows it crosses, and writeColumn() sums them back
        into shares, twice, row by row. */
    static void addPiece (Span& span, double* changes, float dx, float y0, float y1, int h) noexcept
    {
        const float lo = std::min (y0, y1), hi = std::max (y0, y1);
        span.top = std::min (span.top, rowOf (lo, h));
        const int below = rowOf (hi, h);
        span.full = std::max (span.full, std::min (below + ((float) below < hi), h)); // rows from here on lie wholly under it
        span.width += dx;

        if (hi - lo < 1.0e-4f)
        {
            // Level: the row it lies in by the part below it, every row under it whole.
            const int k = rowOf (lo, h);
            const double f = (double) lo - k;
            changes[k] += dx * (1.0 - f);
            changes[k + 1] += dx * (2.0 * f - 1.0);
            changes[k + 2] -= dx * f;
            return;
        }

        // The line's heights over the piece are spread evenly from lo to hi, so a row's share is a mean
        // of that ramp over them; each end of the slope bends it over the three rows it touches.
        const double per = dx / ((double) hi - lo);
        auto bend = [changes, h] (float at, double weight) {
            const int k = rowOf (at, h);
            const double f = (double) at - k;
            changes[k] += weight * 0.5 * (1.0 - f) * (1.0 - f);
            changes[k + 1] += weight * (0.5 + f - f * f);
            changes[k + 2] += weight * 0.5 * f * f;
        };
        bend (lo, per);
        bend (hi, -per);
    }

    /** The row a height lies in, within 0..h (heights are never negative, so truncation is the floor). */
    static int rowOf (float y, int h) noexcept { return std::min ((int) std::max (y, 0.0f), h); }

    /** A piece of line over part of a column: the heights it spans, and its width over their
        difference (negative to take its area away). */
    struct Piece
    {
        float lo, hi, per;
    };

    static Piece pieceOf (float dx, float y0, float y1) noexcept
    {
        // A level piece as one that falls a thousandth of a pixel: its share of a row moves by less
        // than a tenth of a level, and every piece takes the same sum.
        const float lo = std::min (y0, y1), hi = std::max (std::max (y0, y1), lo + 1.0e-3f);
        return { lo, hi, dx / (hi - lo) };
    }

    /** The share of row `r` under a piece, as addPiece() has it, worked out for that row alone and
        without a branch: the mean of clamp (r + 1 - y, 0, 1) over the piece's heights, times its width. */
    static float shareOf (const Piece& p, int r) noexcept
    {
        auto ramp = [] (float u) {
            const float v = std::min (std::max (u, 0.0f), 1.0f); // minimum and maximum, not branches
            return v - 0.5f * v * v + std::min (u, 0.0f);
        };
        return p.per * (ramp (p.hi - (float) r) - ramp (p.lo - (float) r));
    }

    /** `bytes` (a pixel's bytes as 0..255, alpha opaque) at `amount` over a pixel of three or four bytes. */
    static void blendPixel (juce::uint8* pixel, int pixelStride, const float* bytes, float amount) noexcept
    {
#if defined(__SSE2__) || defined(_M_X64)
        juce::uint32 packed = 0;
        copyBytes (&packed, pixel, pixelStride);
        const __m128i zero = _mm_setzero_si128();
        const __m128 under = _mm_cvtepi32_ps (_mm_unpacklo_epi16 (_mm_unpacklo_epi8 (_mm_cvtsi32_si128 ((int) packed), zero), zero));
        const __m128 mixed = _mm_add_ps (_mm_add_ps (under, _mm_mul_ps (_mm_sub_ps (_mm_load_ps (bytes), under), _mm_set1_ps (amount))), _mm_set1_ps (0.5f));
        const __m128i narrow = _mm_packs_epi32 (_mm_cvttps_epi32 (mixed), zero);
        packed = (juce::uint32) _mm_cvtsi128_si32 (_mm_packus_epi16 (narrow, zero));
        copyBytes (pixel, &packed, pixelStride);
#else
        for (int k = 0; k < std::min (pixelStride, 4); ++k)
            pixel[k] = (juce::uint8) ((float) pixel[k] + (bytes[k] - (float) pixel[k]) * amount + 0.5f);
#endif
    }

    /** The share of rows r .. r + 3 under the column's pieces, summed, into `cover`. */
    void coverRows (int r, size_t pieceCount, float* cover) const noexcept
    {
#if defined(__SSE2__) || defined(_M_X64)
        const __m128 rows = _mm_add_ps (_mm_set1_ps ((float) r), _mm_setr_ps (0.0f, 1.0f, 2.0f, 3.0f));
        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps (1.0f), half = _mm_set1_ps (0.5f);
        auto ramp = [&] (__m128 u) { // shareOf()'s, four rows at once
            const __m128 v = _mm_min_ps (_mm_max_ps (u, zero), one);
            return _mm_add_ps (_mm_sub_ps (v, _mm_mul_ps (half, _mm_mul_ps (v, v))), _mm_min_ps (u, zero));
        };
        __m128 sum = zero;
        for (size_t i = 0; i < pieceCount; ++i)
        {
            const auto& p = columnPieces[i];
            const __m128 shares = _mm_sub_ps (ramp (_mm_sub_ps (_mm_set1_ps (p.hi), rows)), ramp (_mm_sub_ps (_mm_set1_ps (p.lo), rows)));
            sum = _mm_add_ps (sum, _mm_mul_ps (_mm_set1_ps (p.per), shares));
        }
        _mm_store_ps (cover, sum);
#else
        for (int j = 0; j < 4; ++j)
        {
            cover[j] = 0.0f;
            for (size_t i = 0; i < pieceCount; ++i)
                cover[j] += shareOf (columnPieces[i], r + j);
        }
#endif
    }

    void writeColumn (const juce::Image::BitmapData& to, const juce::Image::BitmapData& from, int c, float width, Span& in, Span& out,
                      float bottom, bool nearCorner)
    {
        const int h = to.height;
        const int top = std::min (std::min (in.top, out.top), h);
        const int fullFrom = std::min (std::max (in.full, out.full), h);
        const int plainEnd = std::min (h, (int) std::floor (bottom)); // rows wholly above the plot's bottom edge

        for (int r = 0; r < top; ++r)
            copyPixel (to, from, c, r);

        // Rows clear of the panel's corners and its bottom edge lie on the plain panel; the others are
        // blended over what the panel left there. Where a slope passes, each line's share of a row is
        // summed back from its second differences, row by row going down.
        const int clearFrom = std::clamp (std::max (nearCorner ? corner : 0, panelTop), top, fullFrom);
        const int clearTo = std::clamp (std::min (nearCorner ? h - corner : h, plainEnd), clearFrom, fullFrom);
        double stepIn = 0.0, sumIn = 0.0, stepOut = 0.0, sumOut = 0.0;
        auto next = [&] (int r, float& a, float& b) {
            sumIn += (stepIn += changesIn[(size_t) r]);
            sumOut += (stepOut += changesOut[(size_t) r]);
            changesIn[(size_t) r] = changesOut[(size_t) r] = 0.0;
            a = r < in.full ? (float) sumIn : in.width;
            b = r < out.full ? (float) sumOut : out.width;
        };
        auto edge = [&] (int r) {
            float a, b;
            next (r, a, b);
            blendEdge (to, from, c, r, width, a, b, bottom);
        };
        for (int r = top; r < clearFrom; ++r)
            edge (r);
        for (int r = clearFrom; r < clearTo; ++r)
            next (r, shareIn[(size_t) r], shareOut[(size_t) r]);
        shadeRows (to.getPixelPointer (c, clearFrom), to.lineStride, to.pixelStride, clearFrom, clearTo);
        for (int r = clearTo; r < fullFrom; ++r)
            edge (r);
        for (int r = fullFrom; r < fullFrom + 3; ++r) // what the last slopes left below themselves
            changesIn[(size_t) r] = changesOut[(size_t) r] = 0.0;

        // Below every slope both areas cover the whole column, as the picture draw() started from
        // shows it in whole-pixel columns clear of the corners, down to the last whole row.
        const bool plain = width >= 1.0f && ! nearCorner;
        for (int r = plain ? std::max (fullFrom, plainEnd) : fullFrom; r < h; ++r)
            blendEdge (to, from, c, r, width, in.width, out.width, bottom);
        in = {};
        out = {};
    }

    /** A pixel where the panel may not lie plain under the areas: its corners, its bottom edge, and
        columns the plot covers only in part. */
    void blendEdge (const juce::Image::BitmapData& to, const juce::Image::BitmapData& from, int c, int r, float width, float a, float b,
                    float bottom) const
    {
        const int h = to.height;
        // The last row may reach past the plot's bottom edge.
        if ((float) r + 1.0f > bottom)
        {
            const float beyond = ((float) r + 1.0f - bottom) * width;
            a = std::max (0.0f, a - beyond);
            b = std::max (0.0f, b - beyond);
        }
        if (a <= 0.0f && b <= 0.0f)
        {
            copyPixel (to, from, c, r);
            return;
        }
        const bool nearCorner = c < corner || c >= to.width - corner;
        if ((nearCorner && (r < corner || r >= h - corner)) || r < panelTop || (float) r + 1.0f > bottom)
        {
            // Over whatever the panel's corner or edge left there.
            const auto under = from.getPixelColour (c, r);
            const Colour4 panel { under.getFloatRed(), under.getFloatGreen(), under.getFloatBlue(), 1.0f };
            to.setPixelColour (c, r, colour (over (output[(size_t) r], over (inputColour, panel, std::min (a, 1.0f)), std::min (b, 1.0f))));
        }
        else
        {
            const auto packed = shade (a, b, r);
            copyBytes (to.getPixelPointer (c, r), &packed, to.pixelStride);
        }
    }

    /** One pixel's bytes, three or four: a copy of a size the compiler knows is a single move. */
    static void copyBytes (void* to, const void* from, int pixelStride) noexcept
    {
        if (pixelStride == 4)
            std::memcpy (to, from, 4);
        else
            std::memcpy (to, from, 3);
    }

    /** The panel as it is, where no area reaches. */
    static void copyPixel (const juce::Image::BitmapData& to, const juce::Image::BitmapData& from, int c, int r) noexcept
    {
        copyBytes (to.getPixelPointer (c, r), from.getPixelPointer (c, r), to.pixelStride);
    }

    /** Over the plain panel, the input at `a` of its coverage and the output at `b` over that, in row
        `r`: a pixel's bytes in memory order (for three-byte pixels, the fourth is not part of it). */
    juce::uint32 shade (float a, float b, int r) const noexcept
    {
        a = std::clamp (a, 0.0f, 1.0f);
        b = std::clamp (b, 0.0f, 1.0f);
        const float keep = 1.0f - outputAlpha[(size_t) r] * b;
        juce::uint32 packed = opaque;
        for (int k = 0; k < 3; ++k)
            packed |= (juce::uint32) ((panelBytes[k] + inputBytes[k] * a) * keep + outputBytes[k][(size_t) r] * b + 0.5f) << shift[k];
        return packed;
    }

    /** shade() for rows [r0, r1) of a column, from the shares kept for them, four rows at a time. */
    void shadeRows (juce::uint8* pixel, int lineStride, int pixelStride, int r0, int r1) const noexcept
    {
        int r = r0;
#if defined(__SSE2__) || defined(_M_X64)
        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps (1.0f), half = _mm_set1_ps (0.5f);
        for (; r + 4 <= r1; r += 4, pixel += 4 * lineStride)
        {
            const __m128 a = _mm_min_ps (_mm_max_ps (_mm_loadu_ps (shareIn.data() + r), zero), one);
            const __m128 b = _mm_min_ps (_mm_max_ps (_mm_loadu_ps (shareOut.data() + r), zero), one);
            const __m128 keep = _mm_sub_ps (one, _mm_mul_ps (_mm_loadu_ps (outputAlpha.data() + r), b));
            auto byte = [&] (int k) {
                const __m128 under = _mm_add_ps (_mm_set1_ps (panelBytes[k]), _mm_mul_ps (_mm_set1_ps (inputBytes[k]), a));
                const __m128 value = _mm_add_ps (_mm_mul_ps (under, keep), _mm_mul_ps (_mm_loadu_ps (outputBytes[k].data() + r), b));
                return _mm_cvttps_epi32 (_mm_add_ps (value, half));
            };
            auto at = [&] (int k) { return _mm_sll_epi32 (byte (k), _mm_cvtsi32_si128 (shift[k])); };
            const __m128i packed = _mm_or_si128 (_mm_or_si128 (at (0), at (1)), _mm_or_si128 (at (2), _mm_set1_epi32 ((int) opaque)));
            alignas (16) juce::uint32 pixels[4];
            _mm_store_si128 (reinterpret_cast<__m128i*> (pixels), packed);
            for (int j = 0; j < 4; ++j)
                copyBytes (pixel + j * lineStride, pixels + j, pixelStride);
        }
#endif
        for (; r < r1; ++r, pixel += lineStride)
        {
            const auto packed = shade (shareIn[(size_t) r], shareOut[(size_t) r], r);
            copyBytes (pixel, &packed, pixelStride);
        }
    }

    static juce::Colour colour (const Colour4& c) noexcept
    {
        return juce::Colour ((juce::uint8) (c.r * 255.0f + 0.5f), (juce::uint8) (c.g * 255.0f + 0.5f), (juce::uint8) (c.b * 255.0f + 0.5f));
    }

    juce::Image image, base;
    juce::Rectangle<float> prepared;
    float preparedScale = 0.0f;
    int corner = 0;
    Colour4 inputColour {}, panelColour {}, inputOverPanel {};
    std::vector<Colour4> output;
    int panelTop = 0;        // the first row wholly within the panel
    int shift[3] {};         // where red, green and blue go in a pixel's bytes, as a number
    juce::uint32 opaque = 0; // its alpha byte, where it has one
    float panelBytes[3] {}, inputBytes[3] {};
    std::vector<float> outputBytes[3], outputAlpha;
    std::vector<float> shareIn, shareOut; // the rows of the column being drawn that lie on the plain panel
    struct Side
    {
        juce::Point<float> u; // the direction along it
        float length;
    };
    std::vector<Side> sides;                              // stroke()'s line, side by side
    std::vector<juce::Point<float>> upperEdge, lowerEdge; // stroke()'s edges
    std::vector<juce::Range<int>> skipped;                // the columns stroke() left out
    std::array<Piece, 48> columnPieces;                   // the edges over the column stroke() is at
    juce::Image both;                                     // every pixel of each row as it is under both areas whole
    std::vector<double> changesIn, changesOut;            // per row of the column being drawn, see addPiece()
};

/** The scrolling history under the control panel: input (orange) and output (cyan) levels, the gain
    reduction as a cream line, the threshold dashed, and the learn progress or result. */
class CompGraph : public juce::Component,
                  public juce::Timer
{
public:
    explicit CompGraph (CompProcessor& p) : processor (&p) {}

    /** Thirty times a second, a repaint if anything the graph shows has moved: nothing does while the
        host is stopped, and an open window then costs nothing. */
    void timerCallback() override
    {
        const auto& engine = processor->engine;
        const Shown now { engine.historyPos.load(), processor->apvts.getRawParameterValue ("thr")->load(), engine.learnState.load(),
                          engine.learnFrames.load() / 1000, processor->learnText };
        if (now != shown)
        {
            shown = now;
            repaint();
        }
    }

    void paint (juce::Graphics& g) override
    {
        constexpr int slots = CompEngine::kHistorySlots;
        constexpr float rangeDb = 54.0f;
        const float w = (float) getWidth(), h = (float) getHeight();
        const float pw = std::max (0.0f, w - 88.0f), ph = std::max (0.0f, h - 20.0f);
        const float scale = ph / rangeDb, xr = 42.0f + pw;

        {
            // The plot's picture covers its own background: only the margins and the plot's outermost
            // pixel, which the picture may blend into, are filled here.
            const juce::Graphics::ScopedSaveState saved (g);
            g.excludeClipRegion (juce::Rectangle<float> (42.0f, 10.0f, pw, ph).reduced (1.0f).getSmallestIntegerContainer().reduced (1));
            g.fillAll (qv::kBg);
        }

        auto depthOf = [] (float v) {
            const float db = v > 0.00001f ? 8.6858896f * fastmath::log (v) : -100.0f; // 20 log10 (v)
            return db < -rangeDb ? rangeDb : std::max (0.0f, -db);
        };
        auto reductionY = [scale] (float gr) { return 10.0f + scale * std::min (24.0f, gr); };

        // The panel and the level areas, drawn by hand at the device's pixels: where the transform to
        // them is a plain scale, exactly on their grid; otherwise at the physical scale, placed by the
        // framework.
        const auto toDevice = qv::deviceTransform (g);
        const bool gridded = toDevice && toDevice->mat01 == 0.0f && toDevice->mat10 == 0.0f && toDevice->mat00 > 0.0f
            && std::abs (toDevice->mat00 - toDevice->mat11) < 1.0e-5f;
        const float device = gridded ? toDevice->mat00 : g.getInternalContext().getPhysicalPixelScaleFactor();
        juce::Point<float> origin (42.0f, 10.0f), corner;
        if (gridded)
        {
            origin = origin.transformedBy (*toDevice);
            corner = { std::floor (origin.x), std::floor (origin.y) };
        }
        const float left = gridded ? origin.x - corner.x : 0.0f, top = gridded ? origin.y - corner.y : 0.0f;

        const auto& engine = processor->engine;
        const int p = engine.historyPos.load();
        for (int i = 0; i < slots; ++i)
        {
            const auto j = (size_t) ((p + i) % slots);
            levelIn[(size_t) i] = top + depthOf (engine.historyIn[j].load (std::memory_order_relaxed)) * scale * device;
            levelOut[(size_t) i] = top + depthOf (engine.historyOut[j].load (std::memory_order_relaxed)) * scale * device;
            reductionPoints[(size_t) i] = { (float) i * pw / (float) (slots - 1) + 42.0f,
                                            reductionY (engine.historyGr[j].load (std::memory_order_relaxed)) };
        }
        straighten (reductionPoints, 0.05f / device);

        // Where the picture goes whole into a software renderer's own image, it is drawn there in place;
        // otherwise into an image of its own, drawn over the graph.
        const auto size = LevelAreas::extent (pw * device, ph * device, left, top);
        const juce::Rectangle<int> onDevice (juce::Point<int> ((int) corner.x, (int) corner.y), juce::Point<int> ((int) corner.x, (int) corner.y) + size);
        auto target = gridded ? qv::softwareTarget (g) : std::nullopt;
        const bool inPlace = target && (target->image.getFormat() == juce::Image::ARGB || target->image.getFormat() == juce::Image::RGB)
            && target->image.getBounds().contains (onDevice) && target->clip.containsRectangle (onDevice);
        areas.prepare (pw * device, ph * device, left, top, device, juce::Colour (0xD9FF9F43), outputComposite (0xBF), outputComposite (0x2E),
                       inPlace ? target->image.getFormat() : juce::Image::RGB);

        // On the device's pixel grid the reduction line goes into the picture as well, but for the
        // stretches around sharp turns, which the path's stroke draws below. It is the colour of the
        // grid and the threshold drawn over the picture, and blending one colour over another gives
        // the same either way round.
        const std::vector<juce::Range<int>>* leftOut = nullptr;
        juce::Rectangle<int> plotClip; // the clip below, in the picture's pixels
        auto drawPlot = [&] (const juce::Image::BitmapData& pixels) {
            areas.draw (pixels, levelIn.data(), levelOut.data(), slots);
            if (! gridded)
                return;
            plotClip = juce::Rectangle<int> (42, 10, juce::roundToInt (pw), juce::roundToInt (ph)).transformedBy (*toDevice) - corner.toInt();
            for (size_t i = 0; i < keptCount; ++i)
                keptOnPicture[i] = kept[i].transformedBy (*toDevice) - corner;
            leftOut = &areas.stroke (pixels, keptOnPicture.data(), keptCount, 1.6f * device, qv::kCream, plotClip);
        };
        if (inPlace)
        {
            drawPlot (juce::Image::BitmapData (target->image, onDevice.getX(), onDevice.getY(), onDevice.getWidth(), onDevice.getHeight(),
                                               juce::Image::BitmapData::readWrite));
        }
        else
        {
            drawPlot (juce::Image::BitmapData (areas.picture(), juce::Image::BitmapData::writeOnly));
            const juce::Graphics::ScopedSaveState saved (g);
            if (gridded)
            {
                g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality); // a whole-pixel move: copied as it is
                g.drawImageTransformed (areas.picture(), juce::AffineTransform::translation (corner).followedBy (toDevice->inverted()));
            }
            else
            {
                g.drawImageTransformed (areas.picture(), juce::AffineTransform::scale (1.0f / device).translated (42.0f, 10.0f));
            }
        }

        {
            const juce::Graphics::ScopedSaveState saved (g);
            g.reduceClipRegion (42, 10, juce::roundToInt (pw), juce::roundToInt (ph));

            // Each set of rectangles as one fill.
            juce::RectangleList<float> lines;
            for (int d = 6; d <= 48; d += 6)
                lines.addWithoutMerging (juce::Rectangle<float> (42.0f, 10.0f + (float) d * scale, pw, 1.0f));
            g.setColour (qv::kCream.withAlpha ((juce::uint8) 0x1A));
            g.fillRectList (lines);

            const float t = processor->apvts.getRawParameterValue ("thr")->load();
            const float depth = t < -rangeDb ? rangeDb : std::max (0.0f, -t);
            const float yt = 10.0f + depth * scale - 0.5f;
            juce::RectangleList<float> dashes;
            for (float x = 42.0f; x < xr; x += 8.0f)
                dashes.addWithoutMerging (juce::Rectangle<float> (x, yt, 4.0f, 1.0f));
            g.setColour (qv::kCream.withAlpha ((juce::uint8) 0xB2));
            g.fillRectList (dashes);

            g.setColour (qv::kCream);
            if (leftOut == nullptr)
                g.strokePath (pathThrough (kept.data(), 0, keptCount), juce::PathStrokeType (1.6f));
        }
        if (leftOut != nullptr && ! leftOut->empty())
        {
            // The path's stroke over the columns the picture left out, in the picture's pixels: the line
            // from well before each stretch to well after it, so that its ends lie outside.
            const juce::Graphics::ScopedSaveState saved (g);
            g.addTransform (juce::AffineTransform::translation (corner).followedBy (toDevice->inverted()));
            juce::Path columns, line;
            const float margin = 8.0f * 0.8f * device;
            auto firstAt = [&] (float x) {
                const auto end = keptOnPicture.begin() + (std::ptrdiff_t) keptCount;
                return (size_t) (std::lower_bound (keptOnPicture.begin(), end, x, [] (juce::Point<float> point, float value) { return point.x < value; })
                                 - keptOnPicture.begin());
            };
            for (const auto& range : *leftOut)
            {
                columns.addRectangle (plotClip.getIntersection ({ range.getStart(), plotClip.getY(), range.getLength(), plotClip.getHeight() }));
                const size_t from = firstAt ((float) range.getStart() - margin), to = firstAt ((float) range.getEnd() + margin);
                line.addPath (pathThrough (keptOnPicture.data(), from == 0 ? 0 : from - 1, std::min (keptCount, to + 1)));
            }
            // Clipped by a path: this transform back to the picture's pixels is a whole-pixel move only
            // to within rounding, and a clip rectangle would be widened to the pixels it touches.
            g.reduceClipRegion (columns);
            g.setColour (qv::kCream);
            g.strokePath (line, juce::PathStrokeType (1.6f * device));
        }

        // The scales are drawn as they are every time, so their text stays sharp at whatever scale the
        // window is shown.
        drawScales (g, pw, ph);

        const juce::Rectangle<float> textArea (52.0f, 16.0f, std::max (0.0f, pw - 20.0f), std::max (0.0f, ph - 12.0f));
        if (engine.learnState.load() == 1)
        {
            const int remaining = 5 - std::min (5, engine.learnFrames.load() / 1000);
            g.setColour (qv::kCyan);
            g.setFont (qv::makeFont (13.0f, true));
            g.drawText ("LEARNING... " + juce::String (remaining) + " s", textArea, juce::Justification::topLeft, true);
        }
        else if (processor->learnText.isNotEmpty())
        {
            g.setColour (qv::kCream.withAlpha ((juce::uint8) 0x99));
            g.setFont (qv::makeFont (11.0f));
            g.drawText ("Learn: " + processor->learnText, textArea, juce::Justification::topLeft, true);
        }
    }

private:
    static juce::Path pathThrough (const juce::Point<float>* points, size_t from, size_t to)
    {
        juce::Path path;
        path.preallocateSpace ((int) (to - from) * 3 + 3);
        path.startNewSubPath (points[from]);
        for (size_t i = from + 1; i < to; ++i)
            path.lineTo (points[i]);
        return path;
    }

    /** Keeps the points of the polyline through `points` that it needs, leaving out each point that lies within `tolerance` of the
        straight line the path takes past it: a reduction that moves smoothly is a few dozen lines to
        stroke instead of 1600, drawn as before to within a twentieth of a pixel.

        A point's distance from a line is largest at a vertex of the points' convex hull, so a run is
        checked against the hull of the points it passes rather than against every one of them. The
        points come in order of x, so the hull's two chains grow by the monotone-chain rule, and a
        steady line keeps two points in each: the work stays linear where a flat reduction would
        otherwise make it quadratic. */
    void straighten (const std::array<juce::Point<float>, CompEngine::kHistorySlots>& points, float tolerance)
    {
        const auto cross = [] (juce::Point<float> u, juce::Point<float> v) { return u.x * v.y - u.y * v.x; };
        size_t anchor = 0, upperSize = 0, lowerSize = 0;
        auto addToHull = [&] (size_t k) {
            const auto p = points[k];
            while (upperSize >= 2 && cross (points[upper[upperSize - 1]] - points[upper[upperSize - 2]], p - points[upper[upperSize - 2]]) >= 0.0f)
                --upperSize;
            upper[upperSize++] = k;
            while (lowerSize >= 2 && cross (points[lower[lowerSize - 1]] - points[lower[lowerSize - 2]], p - points[lower[lowerSize - 2]]) <= 0.0f)
                --lowerSize;
            lower[lowerSize++] = k;
        };

        keptCount = 0;
        kept[keptCount++] = points[0];
        for (size_t end = 2; end < points.size(); ++end)
        {
            addToHull (end - 1);

            // Can the line from the anchor run straight on to this point, past every point between?
            const auto a = points[anchor], d = points[end] - a;
            const float limit = tolerance * std::sqrt (d.x * d.x + d.y * d.y);
            auto near = [&] (size_t k) { return std::abs (cross (d, points[k] - a)) <= limit; }; // the distance from the line, times its length
            bool straight = true;
            for (size_t i = 0; i < upperSize && straight; ++i)
                straight = near (upper[i]);
            for (size_t i = 0; i < lowerSize && straight; ++i)
                straight = near (lower[i]);
            if (! straight)
            {
                anchor = end - 1;
                upperSize = lowerSize = 0;
                kept[keptCount++] = points[anchor];
            }
        }
        kept[keptCount++] = points.back();
    }

    /** The panel at alpha 0x8C followed by cyan at alpha a, as one colour. */
    static juce::Colour outputComposite (int cyanAlpha)
    {
        const float a1 = 0x8C / 255.0f, a2 = (float) cyanAlpha / 255.0f;
        const float alpha = a2 + (1.0f - a2) * a1;
        auto channel = [&] (juce::uint8 cyan, juce::uint8 panel) { return (a2 * (float) cyan / 255.0f + (1.0f - a2) * a1 * (float) panel / 255.0f) / alpha; };
        return juce::Colour::fromFloatRGBA (channel (qv::kCyan.getRed(), qv::kPanel.getRed()),
                                            channel (qv::kCyan.getGreen(), qv::kPanel.getGreen()),
                                            channel (qv::kCyan.getBlue(), qv::kPanel.getBlue()), alpha);
    }

    void drawScales (juce::Graphics& g, float pw, float ph) const
    {
        const float scale = ph / 54.0f, xr = 42.0f + pw;

        g.setFont (qv::makeFont (10.0f));
        g.setColour (qv::kCream.withAlpha ((juce::uint8) 0x99));
        for (int d : { 6, 18, 30, 42 })
            g.drawText ("-" + juce::String (d), juce::Rectangle<float> (12.0f, 10.0f + (float) d * scale - 7.0f, 26.0f, 14.0f),
                        juce::Justification::centredRight, true);

        g.setColour (qv::kOrange);
        for (int gr : { 3, 6, 9, 12 })
        {
            g.fillRect (juce::Rectangle<float> (xr - 6.0f, 10.0f + (float) gr * scale - 0.5f, 6.0f, 1.0f));
            g.drawText ("-" + juce::String (gr), juce::Rectangle<float> (xr + 3.0f, 10.0f + (float) gr * scale - 7.0f, 26.0f, 14.0f),
                        juce::Justification::centredLeft, true);
        }
        g.drawText ("GR", juce::Rectangle<float> (xr + 3.0f, 4.0f, 26.0f, 14.0f), juce::Justification::centredLeft, true);
    }

    /** What a paint shows, beyond the history slots (a new slot moves the position). */
    struct Shown
    {
        int position = -1;
        float threshold = 0.0f;
        int learnState = 0, learnSecond = 0;
        juce::String learnText;

        bool operator!= (const Shown& o) const
        {
            return position != o.position || threshold != o.threshold || learnState != o.learnState || learnSecond != o.learnSecond
                || learnText != o.learnText;
        }
    };

    CompProcessor* processor;
    Shown shown;
    LevelAreas areas;
    std::array<float, CompEngine::kHistorySlots> levelIn {}, levelOut {};
    std::array<juce::Point<float>, CompEngine::kHistorySlots> reductionPoints;
    std::array<size_t, CompEngine::kHistorySlots> upper, lower;                    // the straightening's hull chains, as point indices
    std::array<juce::Point<float>, CompEngine::kHistorySlots> kept, keptOnPicture; // the points straighten() keeps
    size_t keptCount = 0;
};

/** The plug-in window: the control panel with the graph under it. */
class CompWindow : public juce::AudioProcessorEditor
{
public:
    CompWindow (CompProcessor& p, std::unique_ptr<qv::Editor> panel)
        : AudioProcessorEditor (p), editor (std::move (panel)), graph (p)
    {
        graph.startTimer (33);
        addAndMakeVisible (*editor);
        addAndMakeVisible (graph);
        setSize (editor->getWidth(), editor->getHeight() + 190);
    }

    void paint (juce::Graphics& g) override { g.fillAll (qv::kBg); }

    void resized() override
    {
        editor->setBounds (0, 0, editor->getWidth(), editor->getHeight());
        graph.setBounds (0, editor->getHeight() - 4, getWidth(), 194);
    }

    std::unique_ptr<qv::Editor> editor;
    CompGraph graph;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompWindow)
};
} // namespace

std::unique_ptr<juce::AudioProcessorEditor> makeWindow (CompProcessor& processor, std::unique_ptr<qv::Editor> panel)
{
    return std::make_unique<CompWindow> (processor, std::move (panel));
}
