#pragma once

#include <QString>

namespace orvanta::rtc {

// A recording file that takes its name only once it holds something worth keeping. It is made
// without a name in its folder (O_TMPFILE) and written through writePath(); publish() then links
// it under its name in one step, with "-2", "-3", ... before the extension when another file has
// taken that name meanwhile (nothing is ever overwritten). A program killed before publish()
// leaves nothing behind, not even an empty file: the system frees a file without a name when its
// last descriptor closes. On a file system without unnamed files the file is made under its name
// at once, as any file is.
//
// Not thread-safe: its owner serialises the calls.
class DeferredNameFile {
public:
    // Throws RtcError with the system's reason when the folder cannot take a new file.
    DeferredNameFile(const QString& folder, const QString& name);
    ~DeferredNameFile();
    DeferredNameFile(const DeferredNameFile&) = delete;
    DeferredNameFile& operator=(const DeferredNameFile&) = delete;

    // Where writers open the file: "/proc/self/fd/<n>" while it has no name, else its path.
    const QString& writePath() const { return _writePath; }
    // The file's path once it has a name; until then the name it asks for.
    const QString& path() const { return _path; }
    bool published() const { return _published; }
    // Bytes on the disk so far.
    qint64 size() const;

    // Gives the file its name. False, with the reason in error(), when the folder refused it.
    bool publish();
    const QString& error() const { return _error; }

    // Removes the file: unlinked when it has a name, and gone with the descriptor when it has none.
    void discard();

    // Whether the file, a fragmented MP4, holds one whole fragment (a 'moof' box followed by its
    // whole 'mdat'): the least a player can show a picture of. A recording cut off inside its
    // first fragment, by a full disk say, holds nothing anyone can watch.
    bool holdsWholeFragment() const;
    // For a recording that ends: discards the file unless it holds a whole fragment, and cuts a
    // file that ends inside a fragment back to its last whole one, so what is left in the folder
    // always plays. True when the file is kept.
    bool keepOnlyWhenPlayable();

private:
    struct FragmentScan {
        bool wholeFragment = false;  // a 'moof' followed by its whole 'mdat'
        bool cutOff = false;         // the file ends inside a box or a fragment
        qint64 wholeEnd = 0;         // where the whole boxes and fragments end
    };
    FragmentScan scanFragments() const;

    QString _folder;
    QString _path;
    QString _writePath;
    QString _error;
    int _fd = -1;
    bool _published = false;
};

}  // namespace orvanta::rtc
