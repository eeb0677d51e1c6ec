/*
 * Reads a module file's ELF64 headers without loading it. It checks that the file is a
 * little-endian 64-bit shared object, and that every table, loaded segment and file-backed section
 * its headers describe lies within the file. It then takes the module name and build id from their
 * sections. On the first failed check, read stores a reason for the user in problem and returns.
 * The checks run in a fixed order: header, then table extents, then segments and sections, then
 * the section-name table and the two notes.
 */
#include "platform/module_file.h"

#include <QFile>

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace ltf {

namespace {

// The notes are short; anything longer is no note of ours.
constexpr quint64 kMaxNoteBytes = 256;
// One MiB cap on the section-name table, so a corrupt size cannot make the reader allocate an
// arbitrary amount.
constexpr quint64 kMaxSectionNamesBytes = 1 << 20;

// The bytes [offset, offset + size) of the file, or empty when they are not
// all there.
QByteArray readAt(QFile& file, quint64 offset, quint64 size)
{
    // Checking offset against the size first keeps the subtraction from wrapping; for a 100-byte
    // file, offset 90 and size 20 give 20 > 10, so the result is empty.
    if (size == 0 || offset > quint64(file.size()) || size > quint64(file.size()) - offset || !file.seek(qint64(offset)))
        return QByteArray();
    QByteArray bytes = file.read(qint64(size));
    return quint64(bytes.size()) == size ? bytes : QByteArray();
}

// offset + size, or the largest value when that does not fit.
quint64 endOf(quint64 offset, quint64 size)
{
    // Saturating rather than wrapping: offset 2^64-10 with size 20 gives the maximum, which
    // exceeds any file size and so reports a cut-short file instead of a bogus end of 10.
    return size > std::numeric_limits<quint64>::max() - offset ? std::numeric_limits<quint64>::max() : offset + size;
}

// The text of a note: its bytes up to the first NUL.
QByteArray noteText(const QByteArray& bytes)
{
    const qsizetype end = bytes.indexOf('\0');
    return end < 0 ? bytes : bytes.left(end);
}

} // namespace

ModuleFile ModuleFile::read(const QString& path)
{
    ModuleFile module;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        module.problem = QStringLiteral("the file cannot be read (%1)").arg(file.errorString());
        return module;
    }
    const auto notAModule = [&] {
        module.problem = QStringLiteral("it is not a Lanternfold module");
        return module;
    };
    const quint64 size = quint64(file.size());
    Elf64_Ehdr header{};
    // Entry sizes must match the structs exactly, because the tables are later copied entry by
    // entry with those sizes.
    if (file.read(reinterpret_cast<char*>(&header), sizeof header) != qint64(sizeof header)
        || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64
        || header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_type != ET_DYN
        || header.e_phentsize != sizeof(Elf64_Phdr) || header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0
        || header.e_shstrndx >= header.e_shnum)
        return notAModule();

    // How long the headers say the file is: its tables, and every part of
    // it that is loaded or named by a section.
    quint64 needed = std::max(endOf(header.e_phoff, quint64(header.e_phnum) * sizeof(Elf64_Phdr)),
                              endOf(header.e_shoff, quint64(header.e_shnum) * sizeof(Elf64_Shdr)));
    const auto cutShort = [&] {
        module.problem = QStringLiteral("the file is cut short (%1 bytes, where its headers describe at least %2)")
                             .arg(size)
                             .arg(needed);
        return module;
    };
    // An early check on the two tables alone, before reading them, so their reads below cannot run
    // past the file.
    if (needed > size)
        return cutShort();
    const QByteArray programHeaders = readAt(file, header.e_phoff, quint64(header.e_phnum) * sizeof(Elf64_Phdr));
    const QByteArray sectionHeaders = readAt(file, header.e_shoff, quint64(header.e_shnum) * sizeof(Elf64_Shdr));
    // A file with no program headers is allowed; a missing section table is not.
    if ((header.e_phnum != 0 && programHeaders.isEmpty()) || sectionHeaders.isEmpty())
        return notAModule();
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        std::memcpy(&segment, programHeaders.constData() + i * sizeof segment, sizeof segment);
        if (segment.p_type == PT_LOAD)
            needed = std::max(needed, endOf(segment.p_offset, segment.p_filesz));
    }
    const auto section = [&](int i) {
        Elf64_Shdr s{};
        std::memcpy(&s, sectionHeaders.constData() + i * sizeof s, sizeof s);
        return s;
    };
    for (int i = 0; i < header.e_shnum; ++i)
        if (const Elf64_Shdr s = section(i); s.sh_type != SHT_NOBITS && s.sh_type != SHT_NULL)
            needed = std::max(needed, endOf(s.sh_offset, s.sh_size));
    if (needed > size)
        return cutShort();

    // e_shstrndx was bounded by e_shnum above, so this index is in range.
    const Elf64_Shdr names = section(header.e_shstrndx);
    if (names.sh_size > kMaxSectionNamesBytes)
        return notAModule();
    const QByteArray sectionNames = readAt(file, names.sh_offset, names.sh_size);
    for (int i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr s = section(i);
        // An empty name table (a failed read) makes every name offset out of range, so nothing
        // matches and the file is refused below.
        if (s.sh_name >= quint64(sectionNames.size()) || s.sh_size > kMaxNoteBytes)
            continue;
        const QByteArray sectionName(sectionNames.constData() + s.sh_name);
        if (sectionName == ".ltf_module_name")
            module.name = noteText(readAt(file, s.sh_offset, s.sh_size));
        else if (sectionName == ".ltf_build_id")
            module.buildId = noteText(readAt(file, s.sh_offset, s.sh_size));
    }
    if (module.name.isEmpty())
        return notAModule();
    return module;
}

} // namespace ltf
