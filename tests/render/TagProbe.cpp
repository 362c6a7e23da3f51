// What the tag tests read and write besides the renderer: every tag, chapter and picture of a file as
// plain lines, and the pictures and chapters ffmpeg cannot put into some formats (a picture into Ogg or
// a WAV, ID3v2 chapters into a WAV). Written on TagLib's format classes directly, by the file's
// extension, and sharing no code with the renderer.
//
//   zi-tag-probe read FILE [PREFIX]      text KEY=VALUE, info KEY=VALUE (a WAV's RIFF INFO),
//                                        chapter ID START END TITLE, picture TYPE MIME SIZE; with
//                                        PREFIX each picture's bytes go to PREFIX.N
//   zi-tag-probe picture FILE DATA MIME TYPE   adds DATA's bytes as a picture of that type
//   zi-tag-probe chapters FILE ID:START:END:TITLE...   adds ID3v2 chapters and their table of contents

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/chapterframe.h>
#include <taglib/flacfile.h>
#include <taglib/infotag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tableofcontentsframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

namespace
{
std::string extensionOf (const std::string& name)
{
    const auto dot = name.rfind ('.');
    return dot == std::string::npos ? std::string() : name.substr (dot + 1);
}

std::string utf8 (const TagLib::String& s) { return s.to8Bit (true); }

/** The file's format class, by its extension; null where the file is not valid. */
std::unique_ptr<TagLib::File> open (const std::string& name)
{
    const auto ext = extensionOf (name);
    std::unique_ptr<TagLib::File> f;
    if (ext == "mp3")
        f = std::make_unique<TagLib::MPEG::File> (name.c_str());
    else if (ext == "flac")
        f = std::make_unique<TagLib::FLAC::File> (name.c_str());
    else if (ext == "ogg")
        f = std::make_unique<TagLib::Ogg::Vorbis::File> (name.c_str());
    else if (ext == "opus")
        f = std::make_unique<TagLib::Ogg::Opus::File> (name.c_str());
    else if (ext == "wav")
        f = std::make_unique<TagLib::RIFF::WAV::File> (name.c_str());
    else if (ext == "aiff")
        f = std::make_unique<TagLib::RIFF::AIFF::File> (name.c_str());
    if (f == nullptr || ! f->isValid())
        return nullptr;
    return f;
}

/** The ID3v2 tag of an MP3, WAV or AIFF; null for the other formats, or where there is none and
    `create` is false. */
TagLib::ID3v2::Tag* id3v2Of (TagLib::File* f, bool create)
{
    if (auto* mp3 = dynamic_cast<TagLib::MPEG::File*> (f))
        return create || mp3->hasID3v2Tag() ? mp3->ID3v2Tag (create) : nullptr;
    if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*> (f))
        return create || wav->hasID3v2Tag() ? wav->ID3v2Tag() : nullptr;
    if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*> (f))
        return create || aiff->hasID3v2Tag() ? aiff->tag() : nullptr;
    return nullptr;
}

TagLib::Ogg::XiphComment* xiphOf (TagLib::File* f)
{
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*> (f))
        return flac->xiphComment (false);
    return dynamic_cast<TagLib::Ogg::XiphComment*> (f->tag());
}

void printProperties (const char* kind, const TagLib::PropertyMap& properties)
{
    for (const auto& [key, values] : properties)
        for (const auto& v : values)
            std::cout << kind << ' ' << utf8 (key) << '=' << utf8 (v) << '\n';
}

void dump (const std::string& prefix, int& n, const TagLib::ByteVector& data)
{
    if (prefix.empty())
        return;
    std::ofstream (prefix + "." + std::to_string (n++), std::ios::binary).write (data.data(), data.size());
}

int read (const std::string& name, const std::string& prefix)
{
    const auto f = open (name);
    if (f == nullptr)
    {
        std::cerr << "zi-tag-probe: " << name << " is not a valid file of its kind\n";
        return 1;
    }

    // The text each kind of tag holds, as the format's own tag has it (an MP3's, a WAV's or an AIFF's
    // ID3v2 tag, the FLAC's or Ogg's Vorbis comment), and a WAV's RIFF INFO on its own.
    auto* id3 = id3v2Of (f.get(), false);
    auto* xiph = xiphOf (f.get());
    if (id3 != nullptr)
        printProperties ("text", id3->properties());
    else if (xiph != nullptr)
        printProperties ("text", xiph->properties());
    if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*> (f.get()); wav != nullptr && wav->hasInfoTag())
        printProperties ("info", wav->InfoTag()->properties());

    int n = 0;
    if (id3 != nullptr)
    {
        for (auto* frame : id3->frameListMap()["CHAP"])
            if (auto* chapter = dynamic_cast<TagLib::ID3v2::ChapterFrame*> (frame))
            {
                const auto titles = chapter->embeddedFrameList ("TIT2");
                std::cout << "chapter " << std::string (chapter->elementID().data(), chapter->elementID().size()) << ' '
                          << chapter->startTime() << ' ' << chapter->endTime() << ' '
                          << (titles.isEmpty() ? std::string() : utf8 (titles.front()->toString())) << '\n';
            }
        for (auto* frame : id3->frameListMap()["APIC"])
            if (auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*> (frame))
            {
                // The frame's one byte of picture type, whatever TagLib's enumeration makes of it.
                std::cout << "picture " << (int) (unsigned char) picture->type() << ' ' << utf8 (picture->mimeType()) << ' ' << picture->picture().size() << '\n';
                dump (prefix, n, picture->picture());
            }
    }
    TagLib::List<TagLib::FLAC::Picture*> pictures;
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*> (f.get()))
        pictures = flac->pictureList();
    else if (xiph != nullptr)
        pictures = xiph->pictureList();
    for (auto* picture : pictures)
    {
        std::cout << "picture " << (std::uint32_t) picture->type() << ' ' << utf8 (picture->mimeType()) << ' ' << picture->data().size() << '\n';
        dump (prefix, n, picture->data());
    }
    return 0;
}

int addPicture (const std::string& name, const std::string& dataFile, const std::string& mime, int type)
{
    std::ifstream in (dataFile, std::ios::binary);
    const std::string bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    const TagLib::ByteVector data (bytes.data(), (unsigned int) bytes.size());
    const auto f = open (name);
    if (f == nullptr || ! in)
        return 1;
    if (auto* id3 = id3v2Of (f.get(), true))
    {
        auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
        frame->setMimeType (mime);
        frame->setType ((TagLib::ID3v2::AttachedPictureFrame::Type) type);
        frame->setPicture (data);
        id3->addFrame (frame);
    }
    else
    {
        auto* picture = new TagLib::FLAC::Picture;
        picture->setMimeType (mime);
        picture->setType ((TagLib::FLAC::Picture::Type) type);
        picture->setData (data);
        if (auto* flac = dynamic_cast<TagLib::FLAC::File*> (f.get()))
            flac->addPicture (picture);
        else
            xiphOf (f.get())->addPicture (picture);
    }
    return f->save() ? 0 : 1;
}

int addChapters (const std::string& name, char** specs, int count)
{
    const auto f = open (name);
    auto* id3 = f != nullptr ? id3v2Of (f.get(), true) : nullptr;
    if (id3 == nullptr)
        return 1;
    TagLib::ByteVectorList ids;
    for (int i = 0; i < count; ++i)
    {
        // ID:START:END:TITLE, the times in milliseconds.
        char id[64] = {}, title[256] = {};
        unsigned start = 0, end = 0;
        if (std::sscanf (specs[i], "%63[^:]:%u:%u:%255[^\n]", id, &start, &end, title) != 4)
            return 2;
        auto* text = new TagLib::ID3v2::TextIdentificationFrame ("TIT2", TagLib::String::UTF8);
        text->setText (TagLib::String (title, TagLib::String::UTF8));
        TagLib::ID3v2::FrameList embedded;
        embedded.append (text);
        ids.append (TagLib::ByteVector (id));
        id3->addFrame (new TagLib::ID3v2::ChapterFrame (TagLib::ByteVector (id), start, end, 0xffffffffu, 0xffffffffu, embedded));
    }
    auto* toc = new TagLib::ID3v2::TableOfContentsFrame ("toc", ids);
    toc->setIsTopLevel (true);
    toc->setIsOrdered (true);
    id3->addFrame (toc);
    return f->save() ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    const std::string mode = argc > 2 ? argv[1] : "";
    if (mode == "read" && argc <= 4)
        return read (argv[2], argc == 4 ? argv[3] : "");
    if (mode == "picture" && argc == 6)
        return addPicture (argv[2], argv[3], argv[4], std::atoi (argv[5]));
    if (mode == "chapters" && argc > 3)
        return addChapters (argv[2], argv + 3, argc - 3);
    std::cerr << "usage: zi-tag-probe read FILE [PREFIX] | picture FILE DATA MIME TYPE | chapters FILE ID:START:END:TITLE...\n";
    return 2;
}
