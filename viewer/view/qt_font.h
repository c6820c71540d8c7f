// The overlay texts' fonts: an OpenSceneGraph font implementation that draws each character with
// Qt's painter, so osgText lays out the Qt font the user chose in the preferences.
#pragma once

#include <string>

#include <QFont>

#include <osgText/Font>

namespace viewer {

// Glyphs are painted at the font's own size whatever resolution is asked for, with metrics scaled
// by 1 / line height: at a character size of the line height one texel is one screen pixel.
class QMyFontImplementation : public osgText::Font::FontImplementation {
public:
    explicit QMyFontImplementation(const QFont& font);

    // QFont::toString() and ".qfont": the size is part of it, so two sizes are two fonts.
    std::string getFileName() const override { return fileName_; }
    bool supportsMultipleFontResolutions() const override { return true; }
    // An alpha glyph of the character's QFontMetrics box plus one transparent pixel on every side,
    // rows bottom first; only the low 16 bits of the code are drawn.
    osgText::Glyph* getGlyph(const osgText::FontResolution& resolution, unsigned int charcode) override;
    osgText::Glyph3D* getGlyph3D(const osgText::FontResolution&, unsigned int) override { return nullptr; }
    // Never kerns: pairs are laid out at their plain advances.
    osg::Vec2 getKerning(const osgText::FontResolution&, unsigned int, unsigned int,
                         osgText::KerningType) override {
        return osg::Vec2(0, 0);
    }
    bool hasVertical() const override { return true; }

private:
    std::string fileName_;
    QFont font_;
};

}  // namespace viewer
