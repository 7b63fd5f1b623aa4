// e2e-driver SCRIPT LOG OUTDIR INSTALLER.EXE [TIMEOUT_SECONDS [ARGUMENT...]]
// e2e-driver --load DLL    loads DLL by its path (exit 0) or says why not (exit 1)
//
// Starts the installer (with the ARGUMENTs after its quoted name, each quoted
// when it holds a blank), records every visible top-level window of its process
// (caption, controls, rectangle, a 24-bit BMP of its screen area in OUTDIR) and
// answers the windows that carry buttons from SCRIPT, one line per window, in
// order. Texts are read by the W calls and logged as Windows-1252 bytes, so
// that they read the same under every locale; a character that Windows-1252
// lacks (a Cyrillic button text) is logged as '?'.
//
// Script lines ("#" starts a comment):
//   box CAPTION-PART press BUTTON-TEXT    click the button (its '&' ignored)
//   box CAPTION-PART press #ID            click the button with control ID
//   dialog CAPTION-PART press BUTTON-TEXT the same; names a dialog for the reader
//   box CAPTION-PART command N            post WM_COMMAND with wParam N
//   box CAPTION-PART close                the close box (WM_SYSCOMMAND SC_CLOSE)
// A press or command may end in " after FILE": the window is recorded at once, a
// line "waiting<TAB>CAPTION" goes to the log, and the answer waits until FILE
// exists (another program's turn while this installer holds its window).
// A window with no visible button (the progress dialog) is recorded and left
// alone. A window with buttons that does not match the next line is recorded as
// unexpected and ends the run.
//
// Log lines, fields separated by tabs, texts escaped (\\ \t \r \n \xHH):
//   window<TAB>caption=...<TAB>class=...<TAB>visible=0|1<TAB>rect=L,T,R,B
//     <TAB>style=0x...<TAB>picture=FILE<TAB>control=CLASS,ID,VISIBLE,TEXT...
//     <TAB>icon=information|question|exclamation|hand|none (a box's icon)<TAB>answer=...
//   failure<TAB>TEXT     something the installer must never do, or a hang
//   waiting<TAB>CAPTION  a window whose answer waits for its FILE
//   unused<TAB>LINE      a script line no window asked for
//   exit<TAB>CODE|killed
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

struct ScriptLine {
    std::string raw;
    std::string caption; // a part of the window's caption
    std::string action;  // "press", "command" or "close"
    std::string argument;
    std::string after; // answer once this file exists; empty: at once
};

struct Control {
    std::string className;
    int id;
    bool visible;
    std::string text;
    HWND handle;
};

std::string Escape(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else
            out += (char)c;
    }
    return out;
}

std::string WithoutMnemonic(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '&' && i + 1 < text.size())
            i++;
        out += text[i];
    }
    return out;
}

bool ReadScript(const char *path, std::vector<ScriptLine> &lines) {
    FILE *file = fopen(path, "rb");
    if (!file)
        return false;
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, file)) {
        std::string line = buffer;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        ScriptLine entry;
        entry.raw = line;
        size_t space = line.find(' ');
        std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        size_t at;
        if ((at = rest.rfind(" press ")) != std::string::npos) {
            entry.action = "press";
            entry.argument = rest.substr(at + 7);
        } else if ((at = rest.rfind(" command ")) != std::string::npos) {
            entry.action = "command";
            entry.argument = rest.substr(at + 9);
        } else if (rest.size() >= 6 && rest.compare(rest.size() - 6, 6, " close") == 0) {
            at = rest.size() - 6;
            entry.action = "close";
        } else {
            fprintf(stderr, "e2e-driver: cannot read script line: %s\n", line.c_str());
            fclose(file);
            return false;
        }
        entry.caption = rest.substr(0, at);
        size_t after = entry.argument.rfind(" after ");
        if (after != std::string::npos) {
            entry.after = entry.argument.substr(after + 7);
            entry.argument.erase(after);
        }
        lines.push_back(entry);
    }
    fclose(file);
    return true;
}

std::string ClassOf(HWND window) {
    char name[256] = "";
    GetClassNameA(window, name, sizeof name);
    return name;
}

// For a window of another process this reads the text the window keeps; it
// sends no message, so a busy installer cannot stall the driver. The text is
// read as UTF-16 and written as Windows-1252, the installer's own form: the A
// call would give it in the ANSI code page, which under code page 1251 makes
// "f\xFCr" "fur". A letter that code page 1252 lacks (a Cyrillic button
// text) comes as '?', never as a look-alike.
std::string TextOf(HWND window) {
    std::vector<WCHAR> wide(GetWindowTextLengthW(window) + 2);
    int n = GetWindowTextW(window, wide.data(), (int)wide.size());
    if (n <= 0)
        return std::string();
    int size = WideCharToMultiByte(1252, WC_NO_BEST_FIT_CHARS, wide.data(), n, NULL, 0, "?", NULL);
    std::string text(size > 0 ? (size_t)size : 0, '\0');
    if (size > 0)
        WideCharToMultiByte(1252, WC_NO_BEST_FIT_CHARS, wide.data(), n, &text[0], size, "?", NULL);
    return text;
}

BOOL CALLBACK CollectChild(HWND child, LPARAM param) {
    auto *controls = reinterpret_cast<std::vector<Control> *>(param);
    controls->push_back({ClassOf(child), (int)(unsigned short)GetDlgCtrlID(child),
                         IsWindowVisible(child) != 0, TextOf(child), child});
    return TRUE;
}

struct ProcessWindows {
    DWORD processId;
    std::vector<HWND> windows;
};

BOOL CALLBACK CollectTopLevel(HWND window, LPARAM param) {
    auto *found = reinterpret_cast<ProcessWindows *>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == found->processId)
        found->windows.push_back(window);
    return TRUE;
}

// A 24-bit picture in BMP row order (bottom-up, rows padded to 4 bytes).
struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> bits;

    DWORD Stride() const { return ((DWORD)width * 3 + 3) & ~3u; }
    COLORREF Pixel(int x, int y) const {
        const unsigned char *p = &bits[(height - 1 - y) * Stride() + x * 3];
        return RGB(p[2], p[1], p[0]);
    }
};

// Draws into a fresh DIB of the given size; false when nothing could be drawn.
template <typename Draw> bool Render(int width, int height, Picture &picture, Draw draw) {
    if (width <= 0 || height <= 0)
        return false;
    HDC screen = GetDC(NULL);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, NULL, 0);
    bool ok = false;
    if (bitmap) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        ok = draw(memory, screen);
        GdiFlush();
        SelectObject(memory, old);
        picture.width = width;
        picture.height = height;
        const unsigned char *begin = static_cast<const unsigned char *>(bits);
        picture.bits.assign(begin, begin + picture.Stride() * height);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(NULL, screen);
    return ok;
}

// The screen's pixels under a rectangle: what the user sees there.
bool CaptureScreen(RECT rect, Picture &picture) {
    return Render(rect.right - rect.left, rect.bottom - rect.top, picture,
                  [&](HDC memory, HDC screen) {
                      return BitBlt(memory, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                                    screen, rect.left, rect.top, SRCCOPY) != 0;
                  });
}

bool SaveBmp(const std::string &path, const Picture &picture) {
    BITMAPINFOHEADER info = {};
    info.biSize = sizeof info;
    info.biWidth = picture.width;
    info.biHeight = picture.height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    info.biSizeImage = (DWORD)picture.bits.size();
    BITMAPFILEHEADER header = {};
    header.bfType = 0x4D42; // "BM"
    header.bfOffBits = sizeof header + sizeof info;
    header.bfSize = header.bfOffBits + info.biSizeImage;
    FILE *file = fopen(path.c_str(), "wb");
    bool ok = file && fwrite(&header, sizeof header, 1, file) == 1 &&
              fwrite(&info, sizeof info, 1, file) == 1 &&
              fwrite(picture.bits.data(), picture.bits.size(), 1, file) == 1;
    if (file)
        fclose(file);
    return ok;
}

// Which of the system's message-box icons an icon control shows: the control's
// pixels against each icon drawn here on the same background, at the
// control's size. "none" when it matches none of them.
std::string IconShownOnce(HWND control) {
    RECT rect;
    GetWindowRect(control, &rect);
    Picture shown;
    if (!CaptureScreen(rect, shown))
        return "none";
    static const struct {
        LPCSTR id;
        const char *name;
    } icons[] = {{IDI_ASTERISK, "information"},
                 {IDI_QUESTION, "question"},
                 {IDI_EXCLAMATION, "exclamation"},
                 {IDI_HAND, "hand"}};
    COLORREF background = shown.Pixel(0, 0);
    for (const auto &icon : icons) {
        Picture drawn;
        Render(shown.width, shown.height, drawn, [&](HDC memory, HDC) {
            HBRUSH brush = CreateSolidBrush(background);
            RECT all = {0, 0, shown.width, shown.height};
            FillRect(memory, &all, brush);
            DeleteObject(brush);
            return DrawIconEx(memory, 0, 0, LoadIconA(NULL, icon.id), shown.width, shown.height, 0,
                              NULL, DI_NORMAL) != 0;
        });
        if (drawn.bits == shown.bits)
            return icon.name;
    }
    return "none";
}

// A box that has just appeared may still be painting its icon: look again.
std::string IconShown(HWND control) {
    std::string icon = IconShownOnce(control);
    for (int i = 0; i < 20 && icon == "none"; i++) {
        Sleep(100);
        icon = IconShownOnce(control);
    }
    return icon;
}

// Lets the installer's thread finish painting a window that waits for input:
// each round trip returns only once the thread is back in its message loop.
void LetPaint(HWND window) {
    for (int i = 0; i < 3; i++) {
        DWORD_PTR result;
        SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &result);
        Sleep(150);
    }
}

bool WaitGone(HWND window, HANDLE process, DWORD milliseconds) {
    for (DWORD waited = 0; waited < milliseconds; waited += 20) {
        if (!IsWindow(window) || !IsWindowVisible(window))
            return true;
        if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0)
            return true;
        Sleep(20);
    }
    return false;
}

class Driver {
  public:
    Driver(FILE *log, std::string outDir, std::vector<ScriptLine> script)
        : log_(log), outDir_(std::move(outDir)), script_(std::move(script)) {}

    // Returns false when the run must end at once (an unexpected window).
    bool Handle(HWND window, HANDLE process) {
        std::vector<Control> controls;
        EnumChildWindows(window, CollectChild, reinterpret_cast<LPARAM>(&controls));
        bool answerable = std::any_of(controls.begin(), controls.end(), [](const Control &c) {
            return c.visible && _stricmp(c.className.c_str(), "Button") == 0;
        });
        if (answerable) {
            LetPaint(window);
            // Texts again: a box may set them while it is being shown.
            controls.clear();
            EnumChildWindows(window, CollectChild, reinterpret_cast<LPARAM>(&controls));
        }
        std::string caption = TextOf(window);
        RECT rect = {};
        GetWindowRect(window, &rect);
        char name[32];
        snprintf(name, sizeof name, "window%02d.bmp", ++count_);
        Picture screen;
        bool saved = CaptureScreen(rect, screen) && SaveBmp(outDir_ + "\\" + name, screen);
        std::string picture = saved ? name : "none";

        std::string line = "window\tcaption=" + Escape(caption) +
                           "\tclass=" + Escape(ClassOf(window)) +
                           "\tvisible=" + (IsWindowVisible(window) ? "1" : "0");
        char numbers[96];
        snprintf(numbers, sizeof numbers, "\trect=%ld,%ld,%ld,%ld\tstyle=0x%08lX", rect.left,
                 rect.top, rect.right, rect.bottom,
                 (unsigned long)GetWindowLongA(window, GWL_STYLE));
        line += numbers;
        line += "\tpicture=" + picture;
        for (const Control &c : controls) {
            line += "\tcontrol=" + Escape(c.className) + "," + std::to_string(c.id) + "," +
                    (c.visible ? "1" : "0") + "," + Escape(c.text);
            bool icon = (GetWindowLongA(c.handle, GWL_STYLE) & SS_TYPEMASK) == SS_ICON;
            if (answerable && c.visible && icon && _stricmp(c.className.c_str(), "Static") == 0)
                line += "\ticon=" + IconShown(c.handle);
        }

        // A window without buttons (the progress dialog) may end while it is
        // read: what was read of it then is no record of it.
        if (!answerable && (!IsWindow(window) || !IsWindowVisible(window)))
            return true;
        bool goOn = true;
        if (!answerable) {
            line += "\tanswer=none";
        } else if (next_ < script_.size() && Matches(script_[next_], caption, controls)) {
            const ScriptLine &step = script_[next_++];
            line += "\tanswer=" +
                    Escape(step.action + (step.argument.empty() ? "" : " ") + step.argument);
            if (!step.after.empty() && !WaitFor(step.after, caption)) {
                fprintf(log_, "%s\n", line.c_str());
                line = "failure\tno " + Escape(step.after) + " while waiting at " + Escape(caption);
            }
            Answer(window, step, controls);
            if (!WaitGone(window, process, 10000)) {
                fprintf(log_, "%s\n", line.c_str());
                line = "failure\twindow stayed open after the answer: " + Escape(caption);
            }
        } else {
            line += "\tanswer=unexpected";
            goOn = false;
        }
        fprintf(log_, "%s\n", line.c_str());
        fflush(log_);
        return goOn;
    }

    void Failure(const std::string &text) {
        fprintf(log_, "failure\t%s\n", Escape(text).c_str());
        fflush(log_);
    }

    void ReportUnused() {
        for (size_t i = next_; i < script_.size(); i++)
            fprintf(log_, "unused\t%s\n", Escape(script_[i].raw).c_str());
    }

  private:
    // Tells the log that the window waits, then waits up to two minutes for FILE.
    bool WaitFor(const std::string &file, const std::string &caption) {
        fprintf(log_, "waiting\t%s\n", Escape(caption).c_str());
        fflush(log_);
        for (int waited = 0; waited < 120000; waited += 50) {
            if (GetFileAttributesA(file.c_str()) != INVALID_FILE_ATTRIBUTES)
                return true;
            Sleep(50);
        }
        return false;
    }

    // TEXT is the button's text, or '#' and its control ID.
    static const Control *ButtonWithText(const std::vector<Control> &controls,
                                         const std::string &text) {
        bool byId = text.size() > 1 && text[0] == '#';
        for (const Control &c : controls) {
            if (c.visible && _stricmp(c.className.c_str(), "Button") == 0 &&
                (byId ? c.id == atoi(text.c_str() + 1) : WithoutMnemonic(c.text) == text))
                return &c;
        }
        return nullptr;
    }

    static bool Matches(const ScriptLine &step, const std::string &caption,
                        const std::vector<Control> &controls) {
        if (caption.find(step.caption) == std::string::npos)
            return false;
        return step.action != "press" || ButtonWithText(controls, step.argument) != nullptr;
    }

    static void Answer(HWND window, const ScriptLine &step, const std::vector<Control> &controls) {
        if (step.action == "press")
            PostMessageA(ButtonWithText(controls, step.argument)->handle, BM_CLICK, 0, 0);
        else if (step.action == "command")
            PostMessageA(window, WM_COMMAND, (WPARAM)strtoul(step.argument.c_str(), NULL, 0), 0);
        else
            PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    }

    FILE *log_;
    std::string outDir_;
    std::vector<ScriptLine> script_;
    size_t next_ = 0;
    int count_ = 0;
};

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "--load") == 0) {
        HMODULE library = LoadLibraryA(argv[2]);
        if (!library) {
            fprintf(stderr, "e2e-driver: %s does not load (error %lu)\n", argv[2],
                    (unsigned long)GetLastError());
            return 1;
        }
        FreeLibrary(library);
        return 0;
    }
    if (argc < 5) {
        fprintf(stderr, "usage: e2e-driver SCRIPT LOG OUTDIR INSTALLER.EXE [TIMEOUT_SECONDS "
                        "[ARGUMENT...]]\n");
        return 2;
    }
    std::vector<ScriptLine> script;
    if (!ReadScript(argv[1], script)) {
        fprintf(stderr, "e2e-driver: cannot read the script %s\n", argv[1]);
        return 2;
    }
    FILE *log = fopen(argv[2], "wb");
    if (!log) {
        fprintf(stderr, "e2e-driver: cannot write the log %s\n", argv[2]);
        return 2;
    }
    DWORD timeout = (argc > 5 ? (DWORD)atoi(argv[5]) : 60) * 1000;

    // The installer starts in its own directory, as the shell starts it. Its
    // path is taken wide from the command line: it may hold letters that the
    // ANSI code page lacks.
    int wideCount = 0;
    LPWSTR *wideArgs = CommandLineToArgvW(GetCommandLineW(), &wideCount);
    if (!wideArgs || wideCount < 5) {
        fprintf(stderr, "e2e-driver: cannot read the command line\n");
        return 2;
    }
    std::wstring installer = wideArgs[4];
    std::wstring directory = installer.substr(0, installer.find_last_of(L'\\') + 1);
    std::wstring commandLine = L"\"" + installer + L"\"";
    for (int i = 6; i < wideCount; i++) {
        std::wstring argument = wideArgs[i];
        bool blank = argument.find(L' ') != std::wstring::npos;
        commandLine += blank ? L" \"" + argument + L"\"" : L" " + argument;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(installer.c_str(), &commandLine[0], NULL, NULL, FALSE, 0, NULL,
                        directory.empty() ? NULL : directory.c_str(), &startup, &info)) {
        fprintf(log, "failure\tcannot start %s (error %lu)\n", Escape(argv[4]).c_str(),
                (unsigned long)GetLastError());
        fprintf(log, "exit\tnone\n");
        fclose(log);
        return 1;
    }

    Driver driver(log, argv[3], script);
    std::set<HWND> handled;
    bool mainVisibleReported = false;
    bool killed = false;
    DWORD start = GetTickCount();
    while (WaitForSingleObject(info.hProcess, 20) == WAIT_TIMEOUT) {
        ProcessWindows found = {info.dwProcessId, {}};
        EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&found));
        bool goOn = true;
        for (HWND window : found.windows) {
            if (!IsWindowVisible(window))
                continue;
            if (ClassOf(window) == "QuellmarInst") {
                if (!mainVisibleReported)
                    driver.Failure("the main window (QuellmarInst) is visible");
                mainVisibleReported = true;
                continue;
            }
            if (!handled.insert(window).second)
                continue;
            if (!driver.Handle(window, info.hProcess)) {
                goOn = false;
                break;
            }
        }
        // Forget windows that are gone, so that a reused handle counts anew.
        for (auto it = handled.begin(); it != handled.end();)
            it = IsWindow(*it) ? std::next(it) : handled.erase(it);
        if (!goOn) {
            TerminateProcess(info.hProcess, 99);
            killed = true;
            break;
        }
        if (GetTickCount() - start > timeout) {
            driver.Failure("the installer did not end within the time allowed");
            TerminateProcess(info.hProcess, 99);
            killed = true;
            break;
        }
    }
    WaitForSingleObject(info.hProcess, 5000);
    driver.ReportUnused();
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    if (killed)
        fprintf(log, "exit\tkilled\n");
    else
        fprintf(log, "exit\t%lu\n", (unsigned long)code);
    fclose(log);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return 0;
}
