// SPDX-License-Identifier: GPL-3.0-or-later
#include "video/stream_options.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <vector>

namespace {

stream_parse parse(std::initializer_list<const char *> args, stream_options &o, std::string &why) {
    std::vector<const char *> argv = {"lumora-stream"};
    argv.insert(argv.end(), args);
    return stream_parse_args(static_cast<int>(argv.size()), argv.data(), o, why);
}

} // namespace

// A source and a destination are what their names say, and nothing else is taken for one.
TEST(StreamOptions, SourcesAndDestinationsByTheirNames) {
    stream_options o;
    std::string why;
    ASSERT_EQ(parse({"-", "rtmps://live.example/app/key"}, o, why), stream_parse::run) << why;
    EXPECT_EQ(o.source_kind, stream_source_kind::standard_input);
    EXPECT_EQ(o.destination_kind, stream_destination_kind::rtmp);
    ASSERT_EQ(parse({"HTTPS://radio.example/a.mp3", "out/Live.M3U8"}, o, why), stream_parse::run);
    EXPECT_EQ(o.source_kind, stream_source_kind::http);
    EXPECT_EQ(o.destination_kind, stream_destination_kind::hls);
    ASSERT_EQ(parse({"default", "icecast://source:pw@h:8000/m.webm"}, o, why), stream_parse::run);
    EXPECT_EQ(o.source_kind, stream_source_kind::default_input);
    EXPECT_EQ(o.destination_kind, stream_destination_kind::icecast);
    ASSERT_EQ(parse({"./default", "srt://h:9000", "--loop"}, o, why), stream_parse::run) << why;
    EXPECT_EQ(o.source_kind, stream_source_kind::files);
    EXPECT_EQ(o.destination_kind, stream_destination_kind::srt);
    ASSERT_EQ(parse({"Music", "rec.mkv"}, o, why), stream_parse::run);
    EXPECT_EQ(o.destination_kind, stream_destination_kind::mkv);
    // 0.11 bits a pixel: about 3 Mbit/s at 720p and 30 frames a second
    EXPECT_NEAR(o.bitrate, 3.0e6, 0.1e6);
    ASSERT_EQ(parse({"a.flac", "rec.ts", "--bitrate", "2500k", "--size", "853x480"}, o, why),
              stream_parse::error); // an odd width
    ASSERT_EQ(parse({"a.flac", "rec.ts", "--bitrate=2500k", "--size", "360p"}, o, why),
              stream_parse::run)
        << why;
    EXPECT_EQ(o.bitrate, 2500000);
    for (const auto &bad : std::vector<std::vector<const char *>>{
             {"a.flac"},
             {"a.flac", "out.mp4"},
             {"a.flac", "udp://h:1"},
             {"ftp://h/a.mp3", "rec.ts"},
             {"-", "rec.ts", "--loop"},
             {"a.flac", "rec.ts", "x.ts"},
             {"a.flac", "rec.ts", "--bitrate", "50k"},
             {"a.flac", "rec.ts", "--bitrate", "3G"},
             {"a.flac", "rec.ts", "--fps", "61"},
             {"a.flac", "rec.ts", "--loop=1"},
             {"a.flac", "rec.ts", "--text", "a", "--text-file", "t"},
             {"a.flac", "rec.ts", "--args-file", "f"},
             {"a.flac", "rec.ts", "--size", "16000x16000"},
         }) {
        std::vector<const char *> argv = {"lumora-stream"};
        argv.insert(argv.end(), bad.begin(), bad.end());
        EXPECT_EQ(stream_parse_args(static_cast<int>(argv.size()), argv.data(), o, why),
                  stream_parse::error)
            << bad.back();
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(why.find('\n'), std::string::npos) << why;
    }
}

// A playlist names local files: what points anywhere else is left out and counted.
TEST(StreamOptions, PlaylistsNameLocalFilesOnly) {
    int refused = -1;
    const auto files = stream_playlist_entries("\xEF\xBB\xBF#EXTM3U\r\n"
                                               "#EXTINF:123,Artist - Title\r\n"
                                               "01 intro.flac\r\n"
                                               "\r\n"
                                               "  /srv/music/02.mp3  \n"
                                               "http://elsewhere.example/03.mp3\n"
                                               "file:///etc/passwd\n"
                                               "sub/04.ogg",
                                               "/home/u/list", refused);
    EXPECT_EQ(files, (std::vector<std::string>{"/home/u/list/01 intro.flac", "/srv/music/02.mp3",
                                               "/home/u/list/sub/04.ogg"}));
    EXPECT_EQ(refused, 2);
    EXPECT_TRUE(stream_sound_name("01 Intro.FLAC"));
    EXPECT_FALSE(stream_sound_name("cover.jpg"));
    EXPECT_FALSE(stream_sound_name(".hidden.mp3"));
}

// A service's arguments stand as written, and the line over the picture names what plays.
TEST(StreamOptions, ArgumentsFilesAndTextLines) {
    EXPECT_EQ(stream_args_from_text("# a radio\n/srv/music\r\n\n  --text\nNow: %t 'live'\n"),
              (std::vector<std::string>{"/srv/music", "--text", "Now: %t 'live'"}));
    EXPECT_EQ(stream_text_line("Now: %t (100%%) %", "Song"), "Now: Song (100%) %");
    EXPECT_EQ(stream_text_line("%t%t", ""), "");
}

// A line about a destination gives away no password, passphrase or stream key.
TEST(StreamOptions, LinesKeepSecrets) {
    EXPECT_EQ(stream_shown("icecast://source:hackme@127.0.0.1:8000/live.webm"),
              "icecast://source:***@127.0.0.1:8000/live.webm");
    EXPECT_EQ(stream_shown("rtmp://a.rtmp.youtube.com/live2/abcd-efgh-ijkl"),
              "rtmp://a.rtmp.youtube.com/live2/***");
    EXPECT_EQ(stream_shown("srt://h:9000?mode=caller&passphrase=secret123&latency=200"),
              "srt://h:9000?mode=caller&passphrase=***&latency=200");
    EXPECT_EQ(stream_shown("/var/www/live/a@b:c.m3u8"), "/var/www/live/a@b:c.m3u8");
    EXPECT_EQ(stream_shown("rtmp://127.0.0.1:1935/live"), "rtmp://127.0.0.1:1935/live");
    std::vector<int> waits;
    for (int k = 0; k < 8; ++k)
        waits.push_back(stream_backoff_seconds(k));
    EXPECT_EQ(waits, (std::vector<int>{1, 2, 4, 8, 16, 30, 30, 30}));
}
