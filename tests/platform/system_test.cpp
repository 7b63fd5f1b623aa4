// System services of the stand-in that the installer tests rely on: the
// Windows directory, directories and paths matched without regard to case,
// short paths, profile files and the effect log.
#include "host_drive.h"

#include <windows.h>

namespace {

using SystemTest = HostDrive;

// GetWindowsDirectoryA has three kinds of result, told apart by the number alone: the length
// without the null when the text fits, the size including the null when it does not, and 0 on
// failure.
TEST_F(SystemTest, WindowsDirectoryReportsLengthNeededSizeOrFailure) {
    char buffer[MAX_PATH];
    // "C:\WINDOWS" has 10 characters, and the closing null is not counted.
    EXPECT_EQ(GetWindowsDirectoryA(buffer, sizeof buffer), 10u);
    EXPECT_STREQ(buffer, "C:\\WINDOWS");
    // Ten bytes hold the characters but not the null, so the call returns the size needed, 10 + 1
    // = 11.
    EXPECT_EQ(GetWindowsDirectoryA(buffer, 10), 11u);
    HostSetWindowsDirectory("D:\\");
    // A root keeps its trailing backslash, so the length is 3.
    EXPECT_EQ(GetWindowsDirectoryA(buffer, sizeof buffer), 3u);
    EXPECT_STREQ(buffer, "D:\\");
    HostSetWindowsDirectory("");
    EXPECT_EQ(GetWindowsDirectoryA(buffer, sizeof buffer), 0u);
}

TEST_F(SystemTest, CreateDirectoryMatchesCaseAndFailsOnExistingOrOrphan) {
    // The parent is found as WINDOWS although the path says windows, while the new directory gets
    // its name exactly as written.
    EXPECT_TRUE(CreateDirectoryA("c:\\windows\\BRANOVIK", NULL));
    EXPECT_TRUE(std::filesystem::is_directory(root / "WINDOWS" / "BRANOVIK"));
    // The same name in other case counts as existing. The next two calls fail for lack of a parent
    // and of a mapped drive.
    EXPECT_FALSE(CreateDirectoryA("C:\\WINDOWS\\branovik", NULL));
    EXPECT_FALSE(CreateDirectoryA("C:\\WINDOWS\\MISSING\\QUELLMAR", NULL));
    EXPECT_FALSE(CreateDirectoryA("E:\\UNMAPPED", NULL));
    // The three failed calls leave no entry, and the one success is logged with the caller's
    // spelling.
    EXPECT_EQ(HostEffectLog(), std::vector<std::string>{"mkdir c:\\windows\\BRANOVIK"});
}

TEST_F(SystemTest, DeleteFileRemovesFilesOnly) {
    // The file is stored in upper case and deleted by a mixed-case path, so the deletion depends
    // on the case-blind lookup.
    Put("WINDOWS/OLD.SCR", "x");
    EXPECT_TRUE(DeleteFileA("C:\\Windows\\old.scr"));
    EXPECT_FALSE(std::filesystem::exists(root / "WINDOWS" / "OLD.SCR"));
    EXPECT_FALSE(DeleteFileA("C:\\WINDOWS\\OLD.SCR"));
    // A directory is refused although it exists.
    EXPECT_FALSE(DeleteFileA("C:\\WINDOWS"));
}

TEST_F(SystemTest, ShortPathKeepsShortNamesAndAliasesLongOnes) {
    Put("WINDOWS/AQUARIUM.SCR", "");
    // Put writes by the exact host path, so on a case-sensitive host this makes a second directory
    // Windows beside WINDOWS.
    Put("Windows/MEERBLICK.SCR", "");
    Put("Program Files/My Saver.scr", "");
    Put("WINDOWS/a.b.cdef", "");
    // AQUARIUM has 8 letters and stays. MEERBLICK has 9, so its first 6 are kept and ~1 is added.
    // "My Saver" loses its blank before it is cut to MYSAVE~1. In a.b.cdef the last dot starts the
    // extension, which is cut to CDE, and the other dot is dropped, giving AB~1.
    struct Case {
        const char *path, *shortPath;
    } cases[] = {
        {"C:\\WINDOWS\\AQUARIUM.SCR", "C:\\WINDOWS\\AQUARIUM.SCR"},
        {"C:\\Windows\\MEERBLICK.SCR", "C:\\Windows\\MEERBL~1.SCR"},
        {"C:\\Program Files\\My Saver.scr", "C:\\PROGRA~1\\MYSAVE~1.SCR"},
        {"C:\\WINDOWS\\a.b.cdef", "C:\\WINDOWS\\AB~1.CDE"},
        {"C:\\", "C:\\"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // The filler makes a call that writes nothing fail the text comparison.
        char buffer[MAX_PATH] = "unchanged";
        EXPECT_EQ(GetShortPathNameA(c.path, buffer, sizeof buffer), strlen(c.shortPath));
        EXPECT_STREQ(buffer, c.shortPath);
    }
    char small[8];
    // The path has 11 + 12 = 23 characters, so with its null it needs 24 bytes, more than the 8 on
    // offer.
    EXPECT_EQ(GetShortPathNameA("C:\\WINDOWS\\AQUARIUM.SCR", small, sizeof small), 24u);
    char buffer[MAX_PATH];
    EXPECT_EQ(GetShortPathNameA("C:\\WINDOWS\\MISSING.SCR", buffer, sizeof buffer), 0u);
}

// Each case writes boot/SCRNSAVE.EXE=NEW.SCR into system.ini, given bare, and
// the file on disk is SYSTEM.INI in the Windows directory.
TEST_F(SystemTest, ProfileWritesFollowIniRules) {
    // A null "before" means that no file exists at the start. "after" is compared byte for byte,
    // line ends included.
    struct Case {
        const char *name, *before, *after;
    } cases[] = {
        {"new file", nullptr, "[boot]\r\nSCRNSAVE.EXE=NEW.SCR\r\n"},
        {"key replaced in place, names without regard to case",
         "[Boot]\r\nshell=Explorer.exe\r\nscrnsave.exe=OLD.SCR\r\nmouse.drv=mouse.drv\r\n",
         "[Boot]\r\nshell=Explorer.exe\r\nSCRNSAVE.EXE=NEW.SCR\r\nmouse.drv=mouse.drv\r\n"},
        {"new key at the end of its section", "[boot]\r\nshell=x\r\n\r\n[drivers]\r\nwave=y\r\n",
         "[boot]\r\nshell=x\r\nSCRNSAVE.EXE=NEW.SCR\r\n\r\n[drivers]\r\nwave=y\r\n"},
        {"new section appended, comments and blank lines kept",
         "; system settings\r\n[386Enh]\r\n;SCRNSAVE.EXE=no\r\n\r\n",
         "; system "
         "settings\r\n[386Enh]\r\n;SCRNSAVE.EXE=no\r\n\r\n[boot]\r\nSCRNSAVE.EXE=NEW.SCR\r\n"},
        {"same key in another section untouched", "[x]\r\nSCRNSAVE.EXE=1\r\n[boot]\r\n",
         "[x]\r\nSCRNSAVE.EXE=1\r\n[boot]\r\nSCRNSAVE.EXE=NEW.SCR\r\n"},
        {"line feeds become CR LF", "[boot]\nshell=x\n",
         "[boot]\r\nshell=x\r\nSCRNSAVE.EXE=NEW.SCR\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one drive, so the file that the previous case left is removed first.
        std::filesystem::remove(root / "WINDOWS" / "SYSTEM.INI");
        if (c.before)
            Put("WINDOWS/SYSTEM.INI", c.before);
        EXPECT_TRUE(WritePrivateProfileStringA("boot", "SCRNSAVE.EXE", "NEW.SCR", "system.ini"));
        if (!c.before) // created under the name as given
            std::filesystem::rename(root / "WINDOWS" / "system.ini",
                                    root / "WINDOWS" / "SYSTEM.INI");
        EXPECT_EQ(Get("WINDOWS/SYSTEM.INI"), c.after);
        char value[MAX_PATH];
        // Reading back with section, key and file name in other case shows that the lookup ignores
        // case in all three. The 7 is the length of NEW.SCR without the null.
        EXPECT_EQ(
            GetPrivateProfileStringA("BOOT", "scrnsave.exe", "", value, sizeof value, "SYSTEM.INI"),
            7u);
        EXPECT_STREQ(value, "NEW.SCR");
    }
    EXPECT_EQ(HostEffectLog().back(), "ini boot SCRNSAVE.EXE=NEW.SCR");
}

TEST_F(SystemTest, ProfileReadFallsBackAndWriteNeedsTheWindowsDirectory) {
    char value[16];
    // The fresh drive has no system.ini, so the default is returned. Its trailing blanks are
    // stripped, which leaves 4 of the 6 characters.
    EXPECT_EQ(
        GetPrivateProfileStringA("boot", "shell", "none  ", value, sizeof value, "system.ini"), 4u);
    EXPECT_STREQ(value, "none");
    HostSetWindowsDirectory("");
    // A bare file name is looked up in the Windows directory, so the write fails without one, and
    // a failed write must not be logged.
    EXPECT_FALSE(WritePrivateProfileStringA("boot", "SCRNSAVE.EXE", "X.SCR", "system.ini"));
    EXPECT_TRUE(HostEffectLog().empty());
}

TEST_F(SystemTest, ScreenSaverSwitchProgramStartsAndLocalMemoryAreRecorded) {
    EXPECT_FALSE(HostScreenSaverActive());
    EXPECT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, 1, NULL, SPIF_UPDATEINIFILE));
    EXPECT_TRUE(HostScreenSaverActive());
    EXPECT_EQ(WinExec("AQUARIUM.SCR", SW_SHOW), 33u);
    ASSERT_EQ(HostProgramStarts().size(), 1u);
    EXPECT_EQ(HostProgramStarts()[0].commandLine, "AQUARIUM.SCR");
    EXPECT_EQ(HostProgramStarts()[0].show, (UINT)SW_SHOW);
    // SPI_SETSCREENSAVEACTIVE is 17, hence "spi 17 1". The log keeps the order in which the calls
    // were made.
    EXPECT_EQ(HostEffectLog(), (std::vector<std::string>{"spi 17 1", "exec AQUARIUM.SCR"}));

    // With 1, the next allocation fails and the one after it succeeds, so a test can reach the
    // out-of-memory path once.
    HostFailLocalAlloc(1);
    EXPECT_EQ(LocalAlloc(LMEM_FIXED, 2048), nullptr);
    HLOCAL block = LocalAlloc(LMEM_FIXED, 2048);
    ASSERT_NE(block, nullptr);
    // Only the successful allocation counts as in use.
    EXPECT_EQ(HostLocalBlocksInUse(), 1);
    // LocalFree returns null on success and the handle on failure.
    EXPECT_EQ(LocalFree(block), nullptr);
    EXPECT_EQ(HostLocalBlocksInUse(), 0);
}

} // namespace
