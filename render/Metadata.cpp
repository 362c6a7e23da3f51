/*
 * Carries text tags, cover pictures and chapters from an input audio file to a rendered output
 * through TagLib. Reading picks a TagLib file class by container name and gathers what it finds
 * into one Metadata, with text as UTF-8; writing turns that Metadata back into the tags the output
 * format can hold and reports what was carried and what was dropped. Both directions run over
 * Stream, which keeps the first I/O failure because TagLib's write calls return nothing. That
 * error must be looked at after TagLib has finished, before its result is believed.
 */
#include "Metadata.h"

#include "Error.h"

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/chapterframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tableofcontentsframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tiostream.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace render
{
namespace
{
/** TagLib's view of our bytes: the input through its ByteSource (read only), or the finished output
    through its descriptor, every write's result kept, so a full disk fails the render here too. */
class Stream : public TagLib::IOStream
{
public:
    // The two constructors choose the mode for good: with a source the stream is read only and fd
    // stays -1, with a descriptor source stays null. Neither is owned or closed here, so both must
    // outlive the stream.
    explicit Stream (ByteSource& input) : source (&input) {}
    explicit Stream (int descriptor) : fd (descriptor) {}

    /** The first failed read or write, as errno has it; 0 where all went through. */
    int error = 0;

    TagLib::FileName name() const override { return ""; }
    bool readOnly() const override { return source != nullptr; }
    bool isOpen() const override { return true; }
    long tell() const override { return position; }

    // Asked afresh on each call rather than cached, because insert, removeBlock and truncate
    // change the size of an output while TagLib works on it.
    long length() override
    {
        if (source != nullptr)
            return (long) source->size();
        struct stat st
        {
        };
        return ::fstat (fd, &st) == 0 ? (long) st.st_size : 0;
    }

    // Offsets from the end are negative to go back: in 1000 bytes, -128 from End gives 872. The
    // result is held at 0 or above but may lie past the end, where a read returns no bytes.
    void seek (long offset, Position p) override
    {
        const long from = p == Current ? position : p == End ? length()
                                                             : 0;
        position = std::max (0L, from + offset);
    }

    // The block shrinks to what was really read: at position 990 of 1000 bytes, asking for 100
    // returns 10 and leaves the position at 1000.
    TagLib::ByteVector readBlock (unsigned long count) override
    {
        TagLib::ByteVector data ((unsigned int) count, 0);
        const auto got = readAt (position, data.data(), (long) count);
        data.resize ((unsigned int) std::max (0L, got));
        position += std::max (0L, got);
        return data;
    }

    // The position advances even where the write failed, so TagLib carries on as if it had
    // succeeded; only `error` tells.
    void writeBlock (const TagLib::ByteVector& data) override
    {
        writeAt (position, data.data(), (long) data.size());
        position += (long) data.size();
    }

    // With 1000 bytes, start 100, replace 50 and 80 bytes of data, the tail is 850 and the shift
    // +30: bytes 150 to 999 move to 180 to 1029, then the data fills 100 to 179.
    void insert (const TagLib::ByteVector& data, unsigned long start, unsigned long replace) override
    {
        // What follows the replaced bytes moves by the difference, from the end backwards where it
        // grows, from the front where it shrinks.
        const long end = length(), tail = end - (long) (start + replace), shift = (long) data.size() - (long) replace;
        std::vector<char> buffer (1 << 20);
        if (shift > 0)
        {
            // Each chunk comes from the end of what has not moved yet, as its new place overlaps
            // only bytes already copied or held in the buffer. Going forwards would overwrite the
            // tail before it was read.
            for (long done = 0; done < tail && error == 0;)
            {
                const long n = std::min ((long) buffer.size(), tail - done);
                const long from = end - done - n;
                readAt (from, buffer.data(), n);
                writeAt (from + shift, buffer.data(), n);
                done += n;
            }
        }
        else if (shift < 0)
        {
            moveDown ((long) (start + replace), tail, shift);
            // The file is cut only after the tail has moved down, and not at all after a failure,
            // so the first errno stays.
            if (error == 0 && ::ftruncate (fd, end + shift) != 0)
                error = errno;
        }
        // The data goes in last: where the file grows, it covers the place the start of the tail
        // has just left.
        writeAt ((long) start, data.data(), (long) data.size());
        position = (long) (start + data.size());
    }

    // Removing 100 bytes at 200 from a file of 1000 moves the 700 bytes at 300 down to 200, then
    // cuts the file to 900.
    void removeBlock (unsigned long start, unsigned long count) override
    {
        const long end = length();
        moveDown ((long) (start + count), end - (long) (start + count), -(long) count);
        if (error == 0 && ::ftruncate (fd, end - (long) count) != 0)
            error = errno;
    }

    void truncate (long size) override
    {
        if (fd >= 0 && ::ftruncate (fd, size) != 0 && error == 0)
            error = errno;
    }

private:
    // Here `shift` is negative, so copying from the front is right: a chunk lands only on bytes
    // already read. After a failed read writeAt does nothing, so stale buffer contents do not
    // reach the file.
    void moveDown (long from, long count, long shift)
    {
        std::vector<char> buffer (1 << 20);
        for (long done = 0; done < count && error == 0;)
        {
            const long n = std::min ((long) buffer.size(), count - done);
            readAt (from + done, buffer.data(), n);
            writeAt (from + done + shift, buffer.data(), n);
            done += n;
        }
    }

    // Returns how many bytes were read, fewer than asked at the end of the data or on a failure; a
    // failure shows only in `error`.
    long readAt (long offset, char* into, long count)
    {
        if (source != nullptr)
        {
            // The count is clipped to what remains after the offset, and an offset past the end
            // makes it 0 rather than negative.
            const auto got = source->readAt (offset, into, std::max (0L, std::min (count, (long) source->size() - offset)));
            if (got < 0 && error == 0)
                error = errno;
            return (long) std::max<std::int64_t> (0, got);
        }
        long done = 0;
        while (done < count)
        {
            // pread may return fewer bytes than asked, hence the loop. A result of 0 is the end of
            // the file, and an interrupted call falls through to another try.
            const auto got = ::pread (fd, into + done, (size_t) (count - done), (off_t) (offset + done));
            if (got > 0)
                done += got;
            else if (got == 0)
                break;
            else if (errno != EINTR)
            {
                error = error != 0 ? error : errno;
                break;
            }
        }
        return done;
    }

    // After the first failure nothing more is written, which also keeps that failure's errno from
    // being replaced by a later one.
    void writeAt (long offset, const char* from, long count)
    {
        if (error != 0 || source != nullptr)
            return;
        for (long done = 0; done < count;)
        {
            const auto wrote = ::pwrite (fd, from + done, (size_t) (count - done), (off_t) (offset + done));
            if (wrote > 0)
                done += wrote;
            else if (wrote < 0 && errno == EINTR)
                continue;
            else
            {
                // A write of 0 bytes sets no errno, so a full disk is recorded instead; `error`
                // must not stay 0 here, or the loss would pass for success.
                error = wrote < 0 ? errno : ENOSPC;
                return;
            }
        }
    }

    ByteSource* source = nullptr;
    int fd = -1;
    // The stream's own position: pread and pwrite take explicit offsets and leave the descriptor's
    // file offset alone.
    long position = 0;
};

// `true` asks TagLib for UTF-8; its default is Latin-1, which would lose other characters.
std::string utf8 (const TagLib::String& s)
{
    return s.to8Bit (true);
}

TagLib::String fromUtf8 (const std::string& s)
{
    return TagLib::String (s, TagLib::String::UTF8);
}

// Values are appended to what a key already holds, so a second tag of the same file must go
// through readMissingText instead.
void readText (const TagLib::PropertyMap& properties, Metadata& m)
{
    for (const auto& [key, values] : properties)
    {
        auto& kept = m.text[utf8 (key)];
        for (const auto& v : values)
            kept.push_back (utf8 (v));
    }
}

/** The keys of `properties` that `m` does not hold yet: a second tag of the same file (a WAV's RIFF INFO
    beside its ID3v2 tag) adds what the first lacks and never doubles a value. */
void readMissingText (const TagLib::PropertyMap& properties, Metadata& m)
{
    // The key is looked up once, before its values are added, so a key with several values still
    // gets them all.
    for (const auto& [key, values] : properties)
        if (m.text.count (utf8 (key)) == 0)
            for (const auto& v : values)
                m.text[utf8 (key)].push_back (utf8 (v));
}

void readId3v2 (TagLib::ID3v2::Tag* tag, Metadata& m)
{
    if (tag == nullptr)
        return;

    // The frame holds the picture type in one byte, which TagLib's enumeration takes as a signed char:
    // a type over 127 (none is defined, but files have them) is kept as the byte it is.
    for (auto* frame : tag->frameListMap()["APIC"])
        if (auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*> (frame))
            m.pictures.push_back ({ utf8 (picture->mimeType()), utf8 (picture->description()), (unsigned char) picture->type(),
                                    std::string (picture->picture().data(), picture->picture().size()) });

    // Chapters in the order the table of contents gives, else as the tag has them.
    std::vector<TagLib::ID3v2::ChapterFrame*> chapters;
    for (auto* frame : tag->frameListMap()["CHAP"])
        if (auto* chapter = dynamic_cast<TagLib::ID3v2::ChapterFrame*> (frame))
            chapters.push_back (chapter);
    // The table's order is taken only if it yields as many chapters as the tag has. A table naming
    // two of three chapters is ignored, so the third is not lost.
    for (auto* frame : tag->frameListMap()["CTOC"])
        if (auto* toc = dynamic_cast<TagLib::ID3v2::TableOfContentsFrame*> (frame); toc != nullptr && toc->isTopLevel())
        {
            std::vector<TagLib::ID3v2::ChapterFrame*> ordered;
            for (const auto& id : toc->childElements())
                for (auto* chapter : chapters)
                    if (chapter->elementID() == id)
                        ordered.push_back (chapter);
            if (ordered.size() == chapters.size())
                chapters = ordered;
        }
    for (auto* chapter : chapters)
    {
        Metadata::Chapter c { std::string (chapter->elementID().data(), chapter->elementID().size()), chapter->startTime(), chapter->endTime(), {} };
        // A chapter's title is an embedded TIT2 frame; without one the title stays empty, and
        // writeId3v2Extras then writes no title frame.
        const auto titles = chapter->embeddedFrameList ("TIT2");
        if (! titles.isEmpty())
            c.title = utf8 (titles.front()->toString());
        m.chapters.push_back (c);
    }
}

// Serves FLAC files and Ogg comments alike, which use the same picture class. The bytes are
// copied, since the list belongs to the TagLib file and goes with it.
void readPictures (const TagLib::List<TagLib::FLAC::Picture*>& pictures, Metadata& m)
{
    for (auto* p : pictures)
        m.pictures.push_back ({ utf8 (p->mimeType()), utf8 (p->description()), (int) p->type(), std::string (p->data().data(), p->data().size()) });
}

//==============================================================================
void writeId3v2Extras (TagLib::ID3v2::Tag* tag, const Metadata& m)
{
    // `tag` must not be null. Frames are made with plain new because addFrame hands them to the
    // tag, which deletes them.
    for (const auto& p : m.pictures)
    {
        auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
        frame->setMimeType (fromUtf8 (p.mimeType));
        frame->setDescription (fromUtf8 (p.description));
        frame->setType ((TagLib::ID3v2::AttachedPictureFrame::Type) p.type);
        frame->setPicture (TagLib::ByteVector (p.data.data(), (unsigned int) p.data.size()));
        tag->addFrame (frame);
    }

    if (m.chapters.empty())
        return;
    // The identifiers are gathered in the order of the chapters, so the table of contents below
    // gives that order back when readId3v2 reads the file.
    TagLib::ByteVectorList ids;
    for (const auto& c : m.chapters)
    {
        const TagLib::ByteVector id (c.id.data(), (unsigned int) c.id.size());
        ids.append (id);
        TagLib::ID3v2::FrameList embedded;
        if (! c.title.empty())
        {
            auto* title = new TagLib::ID3v2::TextIdentificationFrame ("TIT2", TagLib::String::UTF8);
            title->setText (fromUtf8 (c.title));
            embedded.append (title);
        }
        // The offsets in bytes are "not known" (all ones), as players expect of a file that was rewritten.
        tag->addFrame (new TagLib::ID3v2::ChapterFrame (id, c.startMs, c.endMs, 0xffffffffu, 0xffffffffu, embedded));
    }
    auto* toc = new TagLib::ID3v2::TableOfContentsFrame ("toc", ids);
    // readId3v2 heeds only a top-level table, so without this flag the order would not survive a
    // second render.
    toc->setIsTopLevel (true);
    toc->setIsOrdered (true);
    tag->addFrame (toc);
}

/** The longest FLAC metadata block: its length has 24 bits. */
constexpr unsigned kMostFlacBlockBytes = 0xffffff;

/** Adds each picture `fits` takes; how many it added. */
std::size_t writePictures (const Metadata& m, const std::function<bool (const TagLib::FLAC::Picture&)>& fits,
                           const std::function<void (TagLib::FLAC::Picture*)>& add)
{
    std::size_t added = 0;
    for (const auto& p : m.pictures)
    {
        // The picture is owned here until `fits` accepts it, so a refused one is freed; release
        // then passes it to `add`, whose TagLib file or comment takes it over.
        auto picture = std::make_unique<TagLib::FLAC::Picture>();
        picture->setMimeType (fromUtf8 (p.mimeType));
        picture->setDescription (fromUtf8 (p.description));
        picture->setType ((TagLib::FLAC::Picture::Type) p.type);
        picture->setData (TagLib::ByteVector (p.data.data(), (unsigned int) p.data.size()));
        if (fits (*picture))
        {
            add (picture.release());
            ++added;
        }
    }
    return added;
}

// The reverse of readText: each key goes in once with its whole list of values.
TagLib::PropertyMap propertiesOf (const Metadata& m)
{
    TagLib::PropertyMap properties;
    for (const auto& [key, values] : m.text)
    {
        TagLib::StringList list;
        for (const auto& v : values)
            list.append (fromUtf8 (v));
        properties.insert (fromUtf8 (key), list);
    }
    return properties;
}
} // namespace

// Tags are optional to the caller: a failure sets `problem` and returns empty metadata, while a
// container without a branch here returns empty with `problem` untouched.
Metadata readMetadata (ByteSource& source, const std::string& container, std::string& problem)
{
    // Declared before `file` so that it is destroyed after it: the TagLib file works through this
    // stream and does not own it.
    Stream stream (source);
    Metadata m;
    auto* factory = TagLib::ID3v2::FrameFactory::instance();

    std::unique_ptr<TagLib::File> file;
    if (container == "MP3")
    {
        // The last argument skips the audio properties (length, bitrate), as only the tags are
        // wanted.
        auto* f = new TagLib::MPEG::File (&stream, factory, false);
        file.reset (f);
        if (f->isValid())
        {
            readText (f->properties(), m);
            readId3v2 (f->hasID3v2Tag() ? f->ID3v2Tag() : nullptr, m);
        }
    }
    else if (container == "FLAC")
    {
        auto* f = new TagLib::FLAC::File (&stream, factory, false);
        file.reset (f);
        if (f->isValid())
        {
            readText (f->properties(), m);
            readPictures (f->pictureList(), m);
        }
    }
    else if (container == "Ogg")
    {
        // Vorbis or Opus, as their first packet says.
        TagLib::File* f = new TagLib::Ogg::Vorbis::File (&stream, false);
        if (! f->isValid())
        {
            delete f;
            // The Vorbis attempt has moved the position, so the stream goes back to the start
            // before Opus is tried.
            stream.seek (0, TagLib::IOStream::Beginning);
            f = new TagLib::Ogg::Opus::File (&stream, false);
        }
        file.reset (f);
        if (f->isValid())
            if (auto* comment = dynamic_cast<TagLib::Ogg::XiphComment*> (f->tag()))
            {
                readText (comment->properties(), m);
                readPictures (comment->pictureList(), m);
            }
    }
    else if (container == "WAV")
    {
        // TagLib gives a WAV's text from its first tag that holds any frame, so an ID3 chunk of only
        // pictures or chapters would hide the RIFF INFO: each is read, the ID3v2 tag first.
        auto* f = new TagLib::RIFF::WAV::File (&stream, false);
        file.reset (f);
        if (f->isValid())
        {
            if (f->hasID3v2Tag())
                readText (f->ID3v2Tag()->properties(), m);
            if (f->hasInfoTag())
                readMissingText (f->InfoTag()->properties(), m);
            readId3v2 (f->hasID3v2Tag() ? f->ID3v2Tag() : nullptr, m);
        }
    }
    else if (container == "AIFF" || container == "AIFF-C")
    {
        auto* f = new TagLib::RIFF::AIFF::File (&stream, false);
        file.reset (f);
        if (f->isValid())
        {
            readText (f->properties(), m);
            readId3v2 (f->hasID3v2Tag() ? f->tag() : nullptr, m);
        }
    }
    else
    {
        return m; // a container with no tags TagLib reads
    }

    // A failed read looks to TagLib like a short file, which may still count as valid, so the
    // stream's error is checked too. What was gathered by then may be partial and is thrown away
    // whole.
    if (! file->isValid() || stream.error != 0)
    {
        problem = "its tags could not be read";
        return {};
    }
    return m;
}

// Edits the finished output in place through `fd`; `shown` is used only in messages. The result
// lists text keys by name, and chapters and pictures as one entry each.
Carried writeMetadata (int fd, const std::string& format, const std::string& shown, const Metadata& m)
{
    Carried result;
    auto allOf = [&] (std::vector<std::string>& into) {
        for (const auto& [key, values] : m.text)
            into.push_back (key);
        if (! m.chapters.empty())
            into.push_back ("chapters");
        if (! m.pictures.empty())
            into.push_back ("cover art");
    };
    // With nothing to carry the output is not opened by TagLib at all, so its bytes stay as they
    // were rendered.
    if (m.empty())
        return result;

    // Besides choosing the formats with tags, `id3` decides the chapters' fate below: they are
    // written only as ID3v2 frames, so FLAC, Ogg and Opus drop them.
    const bool id3 = format == "mp3" || format == "wav" || format == "aiff";
    const bool pictures = id3 || format == "flac" || format == "ogg" || format == "opus";
    if (! pictures)
    {
        allOf (result.dropped);
        return result;
    }

    Stream stream (fd);
    auto* factory = TagLib::ID3v2::FrameFactory::instance();
    TagLib::PropertyMap unsupported;
    bool saved = false;
    // Starts as all of them; only the FLAC branch, which may refuse a picture for its size, lowers
    // it.
    std::size_t picturesCarried = m.pictures.size();

    if (format == "mp3")
    {
        TagLib::MPEG::File f (&stream, factory, false);
        unsupported = f.setProperties (propertiesOf (m));
        // `true` creates the ID3v2 tag where the file has none, so the pointer passed on is not
        // null.
        writeId3v2Extras (f.ID3v2Tag (true), m);
        // Only the ID3v2 tag is saved, and tags of other kinds are stripped, so no second tag can
        // disagree with it.
        saved = f.save (TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers);
    }
    else if (format == "wav")
    {
        TagLib::RIFF::WAV::File f (&stream, false);
        unsupported = f.setProperties (propertiesOf (m));
        writeId3v2Extras (f.ID3v2Tag(), m);
        // Saves both the ID3v2 tag and RIFF INFO; pictures and chapters are in the first alone.
        saved = f.save (TagLib::RIFF::WAV::File::AllTags, TagLib::File::StripNone);
    }
    else if (format == "aiff")
    {
        TagLib::RIFF::AIFF::File f (&stream, false);
        unsupported = f.setProperties (propertiesOf (m));
        writeId3v2Extras (f.tag(), m);
        saved = f.save();
    }
    else if (format == "flac")
    {
        TagLib::FLAC::File f (&stream, factory, false);
        unsupported = f.setProperties (propertiesOf (m));
        // TagLib would write a larger picture with its length cut to 24 bits, and no decoder could
        // find the audio after it.
        picturesCarried = writePictures (
            m, [] (const TagLib::FLAC::Picture& p) { return p.render().size() <= kMostFlacBlockBytes; },
            [&f] (TagLib::FLAC::Picture* p) { f.addPicture (p); });
        saved = f.save();
    }
    else
    {
        std::unique_ptr<TagLib::File> f;
        if (format == "ogg")
            f = std::make_unique<TagLib::Ogg::Vorbis::File> (&stream, false);
        else
            f = std::make_unique<TagLib::Ogg::Opus::File> (&stream, false);
        auto* comment = dynamic_cast<TagLib::Ogg::XiphComment*> (f->tag());
        // An Ogg comment holds a picture as base64 text, not as a FLAC metadata block, so the
        // 24-bit limit does not apply and each picture is taken. Without a comment `saved` stays
        // false and the call ends in the failure below.
        if (comment != nullptr)
        {
            unsupported = comment->setProperties (propertiesOf (m));
            writePictures (
                m, [] (const TagLib::FLAC::Picture&) { return true; }, [comment] (TagLib::FLAC::Picture* p) { comment->addPicture (p); });
        }
        saved = comment != nullptr && f->save();
    }

    // Checked before `saved`: TagLib can report success though a write failed, and errno names the
    // cause where `saved` cannot.
    if (stream.error != 0)
        fail ("cannot write " + shown + ": " + systemCause (stream.error));
    if (! saved)
        fail ("cannot write the tags of " + shown);

    // setProperties returned the keys the format cannot hold; those count as dropped, the rest as
    // carried.
    for (const auto& [key, values] : m.text)
        (unsupported.contains (fromUtf8 (key)) ? result.dropped : result.carried).push_back (key);
    if (! m.chapters.empty())
        (id3 ? result.carried : result.dropped).push_back ("chapters");
    // Both lists can name the cover art: of three pictures with one too large for FLAC, two are
    // carried and one dropped. With no pictures neither does.
    if (picturesCarried > 0)
        result.carried.push_back ("cover art");
    if (picturesCarried < m.pictures.size())
        result.dropped.push_back ("cover art");
    return result;
}
} // namespace render
