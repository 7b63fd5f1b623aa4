// Aquarium: a small screen saver of fish and bubbles drifting over a water
// gradient, drawn with GDI alone.
//
// Command line (Windows screen-saver conventions; '/' or '-', any case):
//   /s            full screen until a key, a click or a real mouse move
//   /p HWND       draw into a child of HWND (also /p:HWND) until HWND goes
//   /c[:HWND]     the settings box; no argument at all means /c as well
//   /a            password change: nothing to do
//
// Settings come from the installed main data file, found as the README's
// authors' guide says (SaverBaseName, DataDirectory), and from defaults when
// there is none. The data file is text, one setting a
// line, "key value...", separated by blanks; ';' starts a comment line,
// unknown keys and malformed lines are passed over, CR LF or LF end lines:
//   top R G B       water colour at the top (0-255 each)
//   bottom R G B    water colour at the sea bed
//   fish N          number of fish, 0-40
//   bubbles N       number of bubbles, 0-200
//   speed N         1 (slow) to 10 (fast)
//   music N         1: play the tune, the first further file (FILE0002.MID),
//                   in a loop while the saver runs full screen; 0: silence
#include <windows.h>
#include <mmsystem.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_FISH 40
#define MAX_BUBBLES 200
#define FRAME_MS 33
#define TIMER_ID 1
// Mouse moves below this distance (pixels, per axis) from where the pointer
// stood at the start are jitter, and the first few move messages come from
// the window's own appearance: neither ends the saver.
#define MOUSE_SLACK 4
#define MOUSE_MOVES_IGNORED 2
// The file number of the first further data file, as the demo is packed
// (qminst pack --first-number, 2 by default): the tune is FILE0002.MID.
#define FIRST_FILE_NUMBER 2

// ModeNothing ends the program at once with success: it stands for /a and for /p without a usable
// window handle.
enum RunMode { ModeSettings, ModeSaver, ModePreview, ModeNothing };

struct Settings {
    COLORREF top;
    COLORREF bottom;
    int fish;
    int bubbles;
    int speed;
    int music;
    // Both paths are empty strings while no file has been found; StartTune and the settings box
    // test the first character.
    char dataFile[MAX_PATH];
    char tuneFile[MAX_PATH];
};

struct Fish {
    int x100; // position in 1/100 pixel
    // Resting height of the body's centre. The bobbing is added in DrawFish and not stored here,
    // so it cannot add up to a drift.
    int y;
    int length;
    int speed100; // pixels per frame * 100, signed: negative swims left
    // Counts frames from a random start, so that the fish do not bob and wag in step.
    int phase;
    COLORREF colour;
};

struct Bubble {
    int x;
    int y100;
    int radius;
    int phase;
};

static Settings Config;
static RunMode Mode;
static HWND ParentWindow;
static HINSTANCE Instance;

// ApplySetting clamps the counts in Config to these array sizes; the loops over fish and bubbles
// rely on that and check nothing themselves.
static Fish School[MAX_FISH];
static Bubble Bubbles[MAX_BUBBLES];
static int SceneWidth;
static int SceneHeight;
static HDC BackDC;
static HBITMAP BackBitmap;
static HBITMAP BackOld;
static HDC WaterDC;
static HBITMAP WaterBitmap;
static HBITMAP WaterOld;
static unsigned RandomState = 1;
static int SeaweedPhase;

// Pointer position in screen coordinates, taken just before the full-screen window is created.
// That window starts at 0,0, so the client coordinates of its mouse messages can be compared with
// it directly.
static POINT MouseOrigin;
static int MouseMoves;
// Set only while the alias aquariumtune is open and playing; it tells StopTune whether there is
// anything to close.
static int TunePlaying;

static const COLORREF FishColours[] = {RGB(255, 140, 0),   RGB(255, 215, 0),   RGB(250, 80, 60),
                                       RGB(120, 220, 110), RGB(255, 120, 200), RGB(170, 140, 255)};

// A linear congruential generator, giving 0 to BELOW - 1, or 0 when BELOW is not positive. The
// upper 16 bits are used because the low bits of such a generator repeat after very few steps;
// results therefore stay below 65536.
static int Random(int below) {
    RandomState = RandomState * 1103515245u + 12345u;
    return below > 0 ? (int)((RandomState >> 16) % (unsigned)below) : 0;
}

static int Clamp(int value, int low, int high) {
    return value < low ? low : value > high ? high : value;
}

// A small sine table in 1/1000, 64 steps a turn, for swaying and wagging.
static int Wave(int phase) {
    static const short Quarter[17] = {0,   98,  195, 290, 383, 471, 556, 634, 707,
                                      773, 831, 882, 924, 957, 981, 995, 1000};
    // Keeping the low six bits lets phases grow without being reset. The four quarters of the turn
    // mirror one table: 16 gives Quarter[16] = 1000, 40 gives -Quarter[8] = -707 and 63 gives
    // -Quarter[1] = -98.
    int p = phase & 63;
    if (p < 16)
        return Quarter[p];
    if (p < 32)
        return Quarter[32 - p];
    if (p < 48)
        return -Quarter[p - 32];
    return -Quarter[64 - p];
}

static void DefaultSettings() {
    Config.top = RGB(0, 40, 100);
    Config.bottom = RGB(0, 140, 170);
    Config.fish = 9;
    Config.bubbles = 40;
    Config.speed = 3;
    Config.music = 0;
    Config.dataFile[0] = 0;
    Config.tuneFile[0] = 0;
}

// The first file or directory matching PATTERN (a path whose last part may
// hold wildcards) into FOUND, under its own name, with the directory part of
// PATTERN in front; 1 if there is one.
static int FindFirstMatch(const char *pattern, char *found) {
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA(pattern, &data);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    FindClose(search);
    const char *slash = strrchr(pattern, '\\');
    size_t dirLength = slash ? (size_t)(slash - pattern + 1) : 0;
    // The directory part, the name and the terminating zero have to fit into MAX_PATH bytes, the
    // size of the buffers callers pass as FOUND.
    if (dirLength + strlen(data.cFileName) >= MAX_PATH)
        return 0;
    memcpy(found, pattern, dirLength);
    strcpy(found + dirLength, data.cFileName);
    return 1;
}

// The saver's base name: its long file name without the part from its last
// '.'. The system starts a saver by the path registered for it, which is the
// short one (AQUA~EYJ.SCR for AQUARIUM (2).SCR) when the name is not 8.3, so
// the module path is taken in its long form.
static int SaverBaseName(char *base) {
    char module[MAX_PATH];
    char longPath[MAX_PATH];
    DWORD length = GetModuleFileNameA(NULL, module, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return 0;
    DWORD longLength = GetLongPathNameA(module, longPath, MAX_PATH);
    const char *path = longLength > 0 && longLength < MAX_PATH ? longPath : module;
    const char *name = strrchr(path, '\\');
    strcpy(base, name ? name + 1 : path);
    char *dot = strrchr(base, '.');
    if (dot)
        *dot = 0;
    return 1;
}

// <Windows directory>\BRANOVIK\QUELLMAR\<BASE>\ into DIR, under the name the
// installer made it with (BASE matches it only regardless of case).
static int DataDirectory(const char *base, char *dir) {
    UINT length = GetWindowsDirectoryA(dir, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return 0;
    const char *join = dir[length - 1] == '\\' ? "" : "\\";
    char whole[MAX_PATH * 2];
    snprintf(whole, sizeof whole, "%s%sBRANOVIK\\QUELLMAR\\%s", dir, join, base);
    if (strlen(whole) >= MAX_PATH - 1 || !FindFirstMatch(whole, dir) || strlen(dir) >= MAX_PATH - 1)
        return 0;
    strcat(dir, "\\");
    return 1;
}

// The file NAME of directory DIR into FOUND, under its own name; 1 if it is there.
static int FindDataFile(const char *dir, const char *name, char *found) {
    char whole[MAX_PATH * 2];
    snprintf(whole, sizeof whole, "%s%s", dir, name);
    return strlen(whole) < MAX_PATH && FindFirstMatch(whole, found);
}

// The number of values has to match the key, so "fish 5 6" changes nothing. Values out of range
// are pulled to the nearest limit instead: "fish 99" gives 40 and "speed 0" gives 1. The limits
// for fish and bubbles also keep the scene's arrays from being overrun.
static void ApplySetting(const char *key, const int *values, int count) {
    if (count == 3 && strcmp(key, "top") == 0)
        Config.top =
            RGB(Clamp(values[0], 0, 255), Clamp(values[1], 0, 255), Clamp(values[2], 0, 255));
    else if (count == 3 && strcmp(key, "bottom") == 0)
        Config.bottom =
            RGB(Clamp(values[0], 0, 255), Clamp(values[1], 0, 255), Clamp(values[2], 0, 255));
    else if (count == 1 && strcmp(key, "fish") == 0)
        Config.fish = Clamp(values[0], 0, MAX_FISH);
    else if (count == 1 && strcmp(key, "bubbles") == 0)
        Config.bubbles = Clamp(values[0], 0, MAX_BUBBLES);
    else if (count == 1 && strcmp(key, "speed") == 0)
        Config.speed = Clamp(values[0], 1, 10);
    else if (count == 1 && strcmp(key, "music") == 0)
        Config.music = values[0] != 0;
}

static void ParseSettings(char *text) {
    // strtok takes a run of CR and LF as one separator, so both line endings work and blank lines
    // vanish. It writes zeros into TEXT, which must therefore be writable.
    for (char *line = strtok(text, "\r\n"); line; line = strtok(NULL, "\r\n")) {
        char key[16];
        int values[3];
        int used = 0;
        // %15s leaves room for the zero in KEY. %n stores how many characters were read but does
        // not count in sscanf's result, so one match is the full success.
        if (line[0] == ';' || sscanf(line, " %15s%n", key, &used) != 1)
            continue;
        int count = 0;
        const char *rest = line + used;
        int step;
        // Each round reads one number and moves on by the characters it took. For "top 0 40 100"
        // the key uses 3 characters, then the steps are 2, 3 and 4, and count ends at 3. Reading
        // stops at the first thing that is no number, or after three values.
        while (count < 3 && sscanf(rest, " %d%n", &values[count], &step) == 1) {
            rest += step;
            count++;
        }
        ApplySetting(key, values, count);
    }
}

static void LoadSettings() {
    DefaultSettings();
    char base[MAX_PATH];
    char dir[MAX_PATH];
    char name[MAX_PATH + 8];
    if (!SaverBaseName(base) || !DataDirectory(base, dir))
        return;
    // The main data file is the base name with ".DAT"; further files are
    // FILEnnnn with the extension they were packed with.
    snprintf(name, sizeof name, "%s.DAT", base);
    if (!FindDataFile(dir, name, Config.dataFile))
        return;
    snprintf(name, sizeof name, "FILE%04d.MID", FIRST_FILE_NUMBER);
    FindDataFile(dir, name, Config.tuneFile);

    HFILE file = _lopen(Config.dataFile, OF_READ);
    if (file == HFILE_ERROR)
        return;
    static char text[4096];
    UINT got = _lread(file, text, sizeof text - 1);
    _lclose(file);
    if (got == (UINT)HFILE_ERROR)
        return;
    text[got] = 0;
    ParseSettings(text);
}

// "/s", "-S", "/p 1234", "/p:1234", "/c:1234"; nothing at all is /c.
static void ParseCommandLine(const char *line) {
    // Settings mode stays in force for an empty line, a line without an option sign and an unknown
    // option letter.
    Mode = ModeSettings;
    ParentWindow = NULL;
    while (*line == ' ' || *line == '\t' || *line == '"')
        line++;
    if (*line != '/' && *line != '-')
        return;
    char option = line[1];
    if (option >= 'A' && option <= 'Z')
        option = (char)(option - 'A' + 'a');
    // With a lone "/" the option is the terminating zero itself, and REST must stop there and not
    // step past it.
    const char *rest = option ? line + 2 : line + 1;
    while (*rest == ':' || *rest == ' ' || *rest == '\t')
        rest++;
    // Without digits strtoul gives 0, hence a null window. "/P:1234" has its letter lowered to p
    // and its colon skipped, and becomes preview mode in window 1234.
    HWND window = (HWND)(UINT_PTR)strtoul(rest, NULL, 10);
    if (option == 's') {
        Mode = ModeSaver;
    } else if (option == 'p') {
        Mode = window ? ModePreview : ModeNothing;
        ParentWindow = window;
    } else if (option == 'a') {
        Mode = ModeNothing;
    } else if (option == 'c') {
        ParentWindow = window;
    }
}

// Mixes each channel separately; PART 0 gives FROM and PART equal to WHOLE gives TO. Multiplying
// before dividing keeps the small steps: red from 120 to 170 at 1 of 4 is 120 + 50 / 4 = 132.
static COLORREF Blend(COLORREF from, COLORREF to, int part, int whole) {
    if (whole <= 0)
        return from;
    int r = GetRValue(from) + (GetRValue(to) - GetRValue(from)) * part / whole;
    int g = GetGValue(from) + (GetGValue(to) - GetGValue(from)) * part / whole;
    int b = GetBValue(from) + (GetBValue(to) - GetBValue(from)) * part / whole;
    return RGB(r, g, b);
}

static void FillBox(HDC dc, int left, int top, int right, int bottom, COLORREF colour) {
    RECT box = {left, top, right, bottom};
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &box, brush);
    DeleteObject(brush);
}

// The still part of the scene: the water gradient, the sand and its stones.
static void PaintWater(HDC dc) {
    // The sand takes the lowest tenth: at a height of 1080 it begins at row 972. Gradient bands
    // are two rows high, so with an odd sand line the last one runs a row too far; the sand is
    // filled afterwards and covers it.
    int sand = SceneHeight - SceneHeight / 10;
    for (int y = 0; y < sand; y += 2)
        FillBox(dc, 0, y, SceneWidth, y + 2, Blend(Config.top, Config.bottom, y, sand));
    FillBox(dc, 0, sand, SceneWidth, SceneHeight, RGB(194, 170, 120));
    HPEN oldPen = (HPEN)SelectObject(dc, GetStockObject(NULL_PEN));
    for (int i = 0; i < SceneWidth / 40 + 1; i++) {
        int x = Random(SceneWidth);
        int y = sand + Random(SceneHeight - sand);
        int r = 2 + Random(SceneHeight / 60 + 3);
        HBRUSH brush = CreateSolidBrush(Blend(RGB(120, 110, 100), RGB(170, 160, 140), i % 5, 4));
        HBRUSH oldBrush = (HBRUSH)SelectObject(dc, brush);
        Ellipse(dc, x - r * 2, y - r, x + r * 2, y + r);
        // A brush must not be deleted while it is selected into a device context, so the old one
        // goes back first.
        SelectObject(dc, oldBrush);
        DeleteObject(brush);
    }
    SelectObject(dc, oldPen);
}

static void NewFish(Fish *fish, int anywhere) {
    // Sizes follow the window's height so that the small preview looks like the full screen. At
    // 1080 rows the shortest fish is 1080 / 14 + 6 = 83 pixels long, and the longest 83 + 165 =
    // 248.
    int minLength = SceneHeight / 14 + 6;
    fish->length = minLength + Random(minLength * 2);
    fish->y = SceneHeight / 12 + Random(SceneHeight * 3 / 4);
    // Scaled by the width, so that crossing takes roughly as long on wide and narrow windows.
    // Width 1920 at speed 3 gives from 40 * 3 * 1920 / 1600 + 20 = 164 up to 448, that is 1.64 to
    // 4.48 pixels a frame. The added 20 keeps fish moving in tiny windows.
    int speed = (40 + Random(80)) * Config.speed * SceneWidth / 1600 + 20;
    int left = Random(2);
    fish->speed100 = left ? -speed : speed;
    // With ANYWHERE 0 the fish starts one length outside the edge it swims away from, so it glides
    // into view. StepScene removes fish only beyond two lengths, so a new one is not replaced at
    // once.
    int x = anywhere ? Random(SceneWidth) : (left ? SceneWidth + fish->length : -fish->length);
    fish->x100 = x * 100;
    fish->phase = Random(64);
    fish->colour = FishColours[Random(sizeof FishColours / sizeof FishColours[0])];
}

static void NewBubble(Bubble *bubble, int anywhere) {
    bubble->radius = 1 + Random(SceneHeight / 90 + 4);
    bubble->x = Random(SceneWidth);
    // ANYWHERE spreads bubbles over the whole height for a new scene; otherwise a bubble starts
    // just below the lower edge.
    bubble->y100 = (anywhere ? Random(SceneHeight) : SceneHeight + bubble->radius) * 100;
    bubble->phase = Random(64);
}

static void ResetScene(int width, int height) {
    // A window without area, such as a minimized one, still gets a scene of one pixel, so the
    // bitmaps have a valid size and the gradient never divides by zero.
    SceneWidth = width > 1 ? width : 1;
    SceneHeight = height > 1 ? height : 1;
    for (int i = 0; i < Config.fish; i++)
        NewFish(&School[i], 1);
    for (int i = 0; i < Config.bubbles; i++)
        NewBubble(&Bubbles[i], 1);
}

static void DrawFish(HDC dc, const Fish *fish) {
    int x = fish->x100 / 100;
    // The body bobs by up to a sixteenth of its length, one turn in 128 frames; the tail wags by a
    // third of TALL, four times as fast.
    int y = fish->y + Wave(fish->phase / 2) * fish->length / 16000;
    // The drawing is laid out for a fish facing right. Multiplying horizontal offsets by DIR
    // mirrors tail, fin and eye for one that swims left.
    int dir = fish->speed100 < 0 ? -1 : 1;
    int half = fish->length / 2;
    int tall = fish->length / 3 + 1;
    int wag = Wave(fish->phase * 2) * tall / 3000;

    HBRUSH body = CreateSolidBrush(fish->colour);
    HPEN outline = CreatePen(PS_SOLID, 1, Blend(fish->colour, RGB(0, 0, 0), 1, 3));
    HBRUSH oldBrush = (HBRUSH)SelectObject(dc, body);
    HPEN oldPen = (HPEN)SelectObject(dc, outline);

    POINT tail[3] = {{x - dir * half * 3 / 4, y},
                     {x - dir * (half + half / 2), y - tall / 2 + wag},
                     {x - dir * (half + half / 2), y + tall / 2 + wag}};
    Polygon(dc, tail, 3);
    POINT fin[3] = {{x - dir * half / 3, y - tall / 3},
                    {x + dir * half / 4, y - tall / 3},
                    {x - dir * half / 2, y - tall * 3 / 4}};
    Polygon(dc, fin, 3);
    // Drawn after the tail and the fin, so that the body covers the edges where they join it.
    Ellipse(dc, x - half, y - tall / 2, x + half, y + tall / 2);

    int eyeX = x + dir * half / 2;
    int eye = tall / 8 + 1;
    SelectObject(dc, GetStockObject(WHITE_BRUSH));
    SelectObject(dc, GetStockObject(NULL_PEN));
    Ellipse(dc, eyeX - eye, y - tall / 6 - eye, eyeX + eye + 1, y - tall / 6 + eye + 1);
    SelectObject(dc, GetStockObject(BLACK_BRUSH));
    int pupil = eye / 2 + 1;
    Ellipse(dc, eyeX + dir - pupil, y - tall / 6 - pupil, eyeX + dir + pupil, y - tall / 6 + pupil);

    // The old brush and pen go back before the fish's own are deleted; the stock objects used for
    // the eye need no deleting.
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(body);
    DeleteObject(outline);
}

static void DrawBubble(HDC dc, const Bubble *bubble, HPEN rim) {
    // Sways sideways by up to the radius plus 2 pixels. As in DrawFish, the offset is worked out
    // from the phase and not stored.
    int x = bubble->x + Wave(bubble->phase) * (bubble->radius + 2) / 1000;
    int y = bubble->y100 / 100;
    int r = bubble->radius;
    HPEN oldPen = (HPEN)SelectObject(dc, rim);
    HBRUSH oldBrush = (HBRUSH)SelectObject(dc, GetStockObject(NULL_BRUSH));
    // Ellipse leaves out its right and lower edge, so the added 1 keeps the ring centred on x, y.
    Ellipse(dc, x - r, y - r, x + r + 1, y + r + 1);
    if (r > 2)
        SetPixel(dc, x - r / 2, y - r / 2, RGB(255, 255, 255));
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
}

// Strands of seaweed rooted in the sand, swaying more towards their tips.
static void DrawSeaweed(HDC dc) {
    int sand = SceneHeight - SceneHeight / 10;
    int strands = SceneWidth / 90 + 2;
    int width = SceneHeight / 150 + 2;
    HPEN pen = CreatePen(PS_SOLID, width, RGB(40, 140, 70));
    HPEN oldPen = (HPEN)SelectObject(dc, pen);
    for (int i = 0; i < strands; i++) {
        // Roots stand at the middles of equal shares of the width, then every three neighbours are
        // shifted left, not at all and right by a fortieth of it, to break the even row. The
        // formula uses no random numbers, so strands keep their places from frame to frame.
        int root = (i * 2 + 1) * SceneWidth / (strands * 2) + (i % 3 - 1) * SceneWidth / 40;
        int height = SceneHeight / 5 + (i * 37 % 5) * SceneHeight / 30;
        POINT points[8];
        for (int j = 0; j < 8; j++) {
            // The factor j holds the root still and bends the tip most: with WIDTH 9 the last
            // point moves by up to 1000 * 7 * 9 / 2000 = 31 pixels. The terms in i and j shift the
            // phase, so that strands differ and a wave runs along each one.
            int sway = Wave(SeaweedPhase / 3 + i * 11 + j * 4) * j * width / 2000;
            points[j].x = root + sway;
            points[j].y = sand + SceneHeight / 40 - height * j / 7;
        }
        Polyline(dc, points, 8);
    }
    SelectObject(dc, oldPen);
    DeleteObject(pen);
}

static void StepScene() {
    SeaweedPhase++;
    for (int i = 0; i < Config.fish; i++) {
        Fish *fish = &School[i];
        fish->x100 += fish->speed100;
        fish->phase++;
        int x = fish->x100 / 100;
        // Two lengths beyond an edge the whole fish, tail included, is out of sight, and its slot
        // is reused for a new one.
        if (x < -2 * fish->length || x > SceneWidth + 2 * fish->length)
            NewFish(fish, 0);
    }
    // In 1/100 pixel a frame, larger bubbles rising faster: at height 1080 and speed 3 this is 3 *
    // 6 * 12 = 216, and a radius of 4 adds 60, together 2.76 pixels.
    int rise = Config.speed * (SceneHeight / 200 + 1) * 12;
    for (int i = 0; i < Config.bubbles; i++) {
        Bubble *bubble = &Bubbles[i];
        bubble->y100 -= rise + bubble->radius * 15;
        bubble->phase++;
        if (bubble->y100 < -bubble->radius * 100)
            NewBubble(bubble, 0);
    }
}

// Can be called at any time, also twice: the null handles mark what is already freed. Each bitmap
// is deselected before it is deleted, since GDI does not delete a bitmap that a device context
// still holds.
static void FreeBuffers() {
    if (BackDC) {
        SelectObject(BackDC, BackOld);
        DeleteObject(BackBitmap);
        DeleteDC(BackDC);
        BackDC = NULL;
    }
    if (WaterDC) {
        SelectObject(WaterDC, WaterOld);
        DeleteObject(WaterBitmap);
        DeleteDC(WaterDC);
        WaterDC = NULL;
    }
}

static void MakeBuffers(HWND window) {
    RECT client;
    GetClientRect(window, &client);
    FreeBuffers();
    // Sets SceneWidth and SceneHeight, which the bitmaps and PaintWater below depend on, so it has
    // to come first. It also places all fish and bubbles anew.
    ResetScene(client.right - client.left, client.bottom - client.top);
    HDC screen = GetDC(window);
    BackDC = CreateCompatibleDC(screen);
    // Made to match the window's context and not BackDC, because a fresh memory context holds a
    // one-pixel monochrome bitmap and would give a monochrome one.
    BackBitmap = CreateCompatibleBitmap(screen, SceneWidth, SceneHeight);
    BackOld = (HBITMAP)SelectObject(BackDC, BackBitmap);
    WaterDC = CreateCompatibleDC(screen);
    WaterBitmap = CreateCompatibleBitmap(screen, SceneWidth, SceneHeight);
    WaterOld = (HBITMAP)SelectObject(WaterDC, WaterBitmap);
    ReleaseDC(window, screen);
    PaintWater(WaterDC);
}

static void DrawFrame(HDC target) {
    if (!BackDC)
        return;
    // Copying the finished water wipes the previous frame. Seaweed, bubbles and fish follow from
    // back to front, and the window sees only the finished picture, so nothing flickers.
    BitBlt(BackDC, 0, 0, SceneWidth, SceneHeight, WaterDC, 0, 0, SRCCOPY);
    DrawSeaweed(BackDC);
    HPEN rim = CreatePen(PS_SOLID, 1, Blend(Config.top, RGB(255, 255, 255), 3, 4));
    for (int i = 0; i < Config.bubbles; i++)
        DrawBubble(BackDC, &Bubbles[i], rim);
    DeleteObject(rim);
    for (int i = 0; i < Config.fish; i++)
        DrawFish(BackDC, &School[i]);
    BitBlt(target, 0, 0, SceneWidth, SceneHeight, BackDC, 0, 0, SRCCOPY);
}

static void StartTune(HWND window) {
    if (!Config.music || !Config.tuneFile[0])
        return;
    char command[MAX_PATH + 64];
    // The path stands in quotes because it may contain blanks. The alias is the name by which the
    // later commands find the open device.
    snprintf(command, sizeof command, "open \"%s\" type sequencer alias aquariumtune",
             Config.tuneFile);
    if (mciSendStringA(command, NULL, 0, NULL) != 0)
        return;
    TunePlaying = mciSendStringA("play aquariumtune from 0 notify", NULL, 0, window) == 0;
    // The device is already open here, and StopTune will not touch it while TunePlaying is 0, so a
    // failed start closes it on the spot.
    if (!TunePlaying)
        mciSendStringA("close aquariumtune", NULL, 0, NULL);
}

static void StopTune() {
    if (!TunePlaying)
        return;
    mciSendStringA("stop aquariumtune", NULL, 0, NULL);
    mciSendStringA("close aquariumtune", NULL, 0, NULL);
    TunePlaying = 0;
}

static int EndsSaver(HWND window, UINT message, LPARAM lParam) {
    (void)window;
    switch (message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_RBUTTONDOWN:
        return 1;
    case WM_MOUSEMOVE: {
        // The cast to short keeps the sign: coordinates left of or above the window are negative.
        int x = (short)LOWORD(lParam);
        int y = (short)HIWORD(lParam);
        // The first two moves are only counted. From the third on the distance decides: 4 pixels
        // on an axis are still jitter, 5 end the saver.
        if (++MouseMoves <= MOUSE_MOVES_IGNORED)
            return 0;
        return abs(x - MouseOrigin.x) > MOUSE_SLACK || abs(y - MouseOrigin.y) > MOUSE_SLACK;
    }
    }
    return 0;
}

static LRESULT CALLBACK SaverWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (Mode == ModeSaver && EndsSaver(window, message, lParam)) {
        DestroyWindow(window);
        return 0;
    }
    switch (message) {
    case WM_CREATE:
        // Varies the scene from run to run. It has to happen before MakeBuffers, which draws
        // random numbers for fish, bubbles and stones.
        RandomState = GetTickCount() | 1;
        MakeBuffers(window);
        SetTimer(window, TIMER_ID, FRAME_MS, NULL);
        if (Mode == ModeSaver) {
            ShowCursor(FALSE);
            StartTune(window);
        }
        return 0;
    case WM_SIZE:
        MakeBuffers(window);
        return 0;
    case WM_TIMER: {
        // The preview lives only as long as its parent, so each tick checks that the parent still
        // exists.
        if (Mode == ModePreview && !IsWindow(ParentWindow)) {
            DestroyWindow(window);
            return 0;
        }
        StepScene();
        HDC dc = GetDC(window);
        DrawFrame(dc);
        ReleaseDC(window, dc);
        return 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        DrawFrame(dc);
        EndPaint(window, &paint);
        return 0;
    }
    // Claims the background as erased. Each frame covers the whole window, and erasing first would
    // only flash.
    case WM_ERASEBKGND:
        return 1;
    case WM_SETCURSOR:
        if (Mode == ModeSaver) {
            SetCursor(NULL);
            return 1;
        }
        break;
    case MM_MCINOTIFY:
        // A tune that has run to its end is started again, which makes the loop. A stopped or
        // replaced one reports a different code and is left alone.
        if (TunePlaying && wParam == MCI_NOTIFY_SUCCESSFUL)
            mciSendStringA("play aquariumtune from 0 notify", NULL, 0, window);
        return 0;
    case WM_ACTIVATEAPP:
        // Another program coming to the front ends the full-screen saver; the preview ignores
        // this.
        if (Mode == ModeSaver && !wParam) {
            DestroyWindow(window);
            return 0;
        }
        break;
    case WM_SYSCOMMAND:
        // Already running: a further start request or the task menu is ignored.
        if (Mode == ModeSaver && ((wParam & 0xFFF0) == SC_SCREENSAVE))
            return 0;
        break;
    case WM_DESTROY:
        KillTimer(window, TIMER_ID);
        StopTune();
        FreeBuffers();
        // ShowCursor keeps a count, so the hiding done at creation is matched by exactly one
        // showing here.
        if (Mode == ModeSaver)
            ShowCursor(TRUE);
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

static void ShowSettingsBox() {
    char music[MAX_PATH + 32];
    // The +1 after strrchr relies on the tune's path containing a backslash, which holds because
    // DataDirectory ends its result with one.
    if (!Config.music)
        strcpy(music, "aus");
    else if (Config.tuneFile[0])
        snprintf(music, sizeof music, "%s", strrchr(Config.tuneFile, '\\') + 1);
    else
        strcpy(music, "an, aber keine MIDI-Datei gefunden");
    char text[1024];
    snprintf(text, sizeof text,
             "Aquarium-Bildschirmschoner\r\n\r\n"
             "Datendatei:\r\n%s\r\n\r\n"
             "Fische:\t\t%d\r\n"
             "Luftblasen:\t%d\r\n"
             "Geschwindigkeit:\t%d\r\n"
             "Wasser oben:\t%d, %d, %d\r\n"
             "Wasser unten:\t%d, %d, %d\r\n"
             "Musik:\t\t%s\r\n\r\n"
             "Die Einstellungen stehen in der Datendatei.",
             Config.dataFile[0] ? Config.dataFile : "keine (Standardwerte)", Config.fish,
             Config.bubbles, Config.speed, GetRValue(Config.top), GetGValue(Config.top),
             GetBValue(Config.top), GetRValue(Config.bottom), GetGValue(Config.bottom),
             GetBValue(Config.bottom), music);
    // After /c:HWND the box is owned by that window; otherwise ParentWindow is null and the box
    // has no owner.
    MessageBoxA(ParentWindow, text, "Aquarium - Einstellungen", MB_OK | MB_ICONINFORMATION);
}

static int RunWindow() {
    WNDCLASSA windowClass;
    memset(&windowClass, 0, sizeof windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = SaverWndProc;
    windowClass.hInstance = Instance;
    windowClass.hCursor = LoadCursorA(NULL, IDC_ARROW);
    windowClass.lpszClassName = "AquariumSaver";
    RegisterClassA(&windowClass);

    HWND window;
    if (Mode == ModePreview) {
        RECT parent;
        GetClientRect(ParentWindow, &parent);
        window = CreateWindowExA(0, "AquariumSaver", "Aquarium", WS_CHILD | WS_VISIBLE, 0, 0,
                                 parent.right, parent.bottom, ParentWindow, NULL, Instance, NULL);
    } else {
        GetCursorPos(&MouseOrigin);
        window = CreateWindowExA(WS_EX_TOPMOST, "AquariumSaver", "Aquarium", WS_POPUP | WS_VISIBLE,
                                 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                                 NULL, NULL, Instance, NULL);
    }
    if (!window)
        return 1;
    MSG msg;
    // GetMessageA returns 0 for the quit message posted on WM_DESTROY and -1 on an error; testing
    // for more than 0 ends the loop in both cases.
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    (void)previous;
    (void)show;
    Instance = instance;
    ParseCommandLine(commandLine);
    // Tested before LoadSettings, so a call with nothing to do touches no files.
    if (Mode == ModeNothing)
        return 0;
    LoadSettings();
    if (Mode == ModeSettings) {
        ShowSettingsBox();
        return 0;
    }
    return RunWindow();
}
