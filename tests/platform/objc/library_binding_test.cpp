// The platform library's calls to its own functions are bound when it is linked: none of its
// lazily bound slots names a function the library defines itself, so a process that starts (and
// runs the library's class set-up) asks the loader only for functions of other images.
#include "platform/objc/objc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <elf.h>
#include <link.h>
#include <string>
#include <vector>

namespace {

struct Library {
    ElfW(Addr) base = 0;
    const ElfW(Dyn) * dynamic = nullptr;
};

// The loaded library that holds this address.
Library libraryOf(const void* address) {
    struct Search {
        std::uintptr_t address;
        Library found;
    } search{reinterpret_cast<std::uintptr_t>(address), {}};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) -> int {
            auto* s = static_cast<Search*>(data);
            bool holds = false;
            const ElfW(Dyn)* dynamic = nullptr;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
                if (ph.p_type == PT_LOAD && s->address >= start &&
                    s->address < start + ph.p_memsz) {
                    holds = true;
                }
                if (ph.p_type == PT_DYNAMIC) {
                    dynamic = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + ph.p_vaddr);
                }
            }
            if (holds) {
                s->found = {info->dlpi_addr, dynamic};
                return 1;
            }
            return 0;
        },
        &search);
    return search.found;
}

// An address from the dynamic section (the loader may have made it absolute already).
const char* at(const Library& lib, ElfW(Addr) value) {
    return reinterpret_cast<const char*>(value < lib.base ? lib.base + value : value);
}

TEST(PlatformLibraryBinding, NoLazySlotNamesAFunctionOfTheLibraryItself) {
    const Library lib =
        libraryOf(reinterpret_cast<const void*>(&kelvarine::objc::objc_allocateClassPair));
    ASSERT_NE(lib.dynamic, nullptr);
    ElfW(Addr) symtab = 0, strtab = 0, jmprel = 0;
    ElfW(Xword) pltrelsz = 0;
    for (const ElfW(Dyn)* d = lib.dynamic; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
        case DT_SYMTAB:
            symtab = d->d_un.d_ptr;
            break;
        case DT_STRTAB:
            strtab = d->d_un.d_ptr;
            break;
        case DT_JMPREL:
            jmprel = d->d_un.d_ptr;
            break;
        case DT_PLTRELSZ:
            pltrelsz = d->d_un.d_val;
            break;
        default:
            break;
        }
    }
    ASSERT_NE(symtab, 0u);
    ASSERT_NE(strtab, 0u);
    ASSERT_NE(jmprel, 0u);
    const auto* symbols = reinterpret_cast<const ElfW(Sym)*>(at(lib, symtab));
    const char* names = at(lib, strtab);
    const auto* slots = reinterpret_cast<const ElfW(Rela)*>(at(lib, jmprel));
    const std::size_t count = pltrelsz / sizeof(ElfW(Rela));
    ASSERT_GT(count, 0u); // it does call other images (the C library at least)
    std::vector<std::string> own;
    for (std::size_t i = 0; i < count; ++i) {
        if (ELF64_R_TYPE(slots[i].r_info) != R_X86_64_JUMP_SLOT) {
            continue;
        }
        const ElfW(Sym)& symbol = symbols[ELF64_R_SYM(slots[i].r_info)];
        if (symbol.st_shndx != SHN_UNDEF && ELF64_ST_TYPE(symbol.st_info) == STT_FUNC) {
            own.emplace_back(names + symbol.st_name);
        }
    }
    EXPECT_TRUE(own.empty()) << own.size() << " own functions bound lazily, the first "
                             << own.front();
}

} // namespace
