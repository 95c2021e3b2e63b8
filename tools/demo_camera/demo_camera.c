/* The demo camera: an RTSP server on 127.0.0.1 with a moving test pattern, in every format the
 * session library receives. It prints "READY <port>" on standard output once it listens, and
 * runs until it is killed. It listens on 127.0.0.1 unless --listen names another address of
 * this host (the multicast test gives it one in a network namespace of its own).
 *
 *   demo-camera [--port N] [--user U --password P [--digest]] [--multicast]
 *               [--tls-cert CERT.pem --tls-key KEY.pem] [--mount /path "launch line"]...
 *
 * With --tls-cert and --tls-key it is an RTSPS server: every connection is TLS (rtsps://), with
 * the certificate and key of those PEM files (GLib's TLS backend, glib-networking).
 *
 * Without --mount it serves:
 *   /h264        H.264 704x480 25 fps
 *   /h265        H.265 704x480 25 fps (Main profile)
 *   /mpeg4       MPEG-4 Visual, only with --mpeg4-file (an elementary stream file made
 *                beforehand, e.g. by ffmpeg -c:v mpeg4 -f m4v), sent in a loop at 25 fps:
 *                the MPEG-4 encoder of GStreamer stalls in a live RTSP media
 *   /jpeg        JPEG 704x480
 *   /h264-l16    H.264 with 16-bit linear PCM audio (8 kHz mono)
 *   /h264-pcmu   H.264 with G.711 mu-law audio
 *   /h264-pcma   H.264 with G.711 A-law audio
 */
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define VIDEO_SRC                                                                  \
  "videotestsrc is-live=true pattern=ball ! video/x-raw,width=704,height=480,"    \
  "framerate=25/1 ! videoconvert ! video/x-raw,format=I420 ! "
#define H264_PAY                                                                    \
  "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 bitrate=1500 ! " \
  "video/x-h264,profile=baseline ! rtph264pay name=pay0 pt=96 config-interval=-1"
#define H265_PAY                                                                    \
  "x265enc tune=zerolatency speed-preset=ultrafast key-int-max=25 bitrate=1500 ! " \
  "video/x-h265,profile=main ! rtph265pay name=pay0 pt=96 config-interval=-1"
#define AUDIO_SRC \
  "audiotestsrc is-live=true wave=sine freq=440 ! audioconvert ! audioresample ! "

typedef struct {
  const char* path;
  const char* launch;
} Mount;

static const Mount kDefaultMounts[] = {
    {"/h264", "( " VIDEO_SRC H264_PAY " )"},
    {"/h265", "( " VIDEO_SRC H265_PAY " )"},
    {"/jpeg", "( " VIDEO_SRC "jpegenc quality=75 ! rtpjpegpay name=pay0 pt=26 )"},
    {"/h264-l16", "( " VIDEO_SRC H264_PAY " " AUDIO_SRC
                  "audio/x-raw,format=S16BE,rate=8000,channels=1 ! rtpL16pay name=pay1 pt=97 )"},
    {"/h264-pcmu", "( " VIDEO_SRC H264_PAY " " AUDIO_SRC
                   "audio/x-raw,rate=8000,channels=1 ! mulawenc ! rtppcmupay name=pay1 )"},
    {"/h264-pcma", "( " VIDEO_SRC H264_PAY " " AUDIO_SRC
                   "audio/x-raw,rate=8000,channels=1 ! alawenc ! rtppcmapay name=pay1 )"},
};

static void Usage(void) {
  fprintf(stderr,
          "usage: demo-camera [--port N] [--listen ADDRESS] [--user U --password P [--digest]]\n"
          "                   [--multicast] [--tls-cert CERT.pem --tls-key KEY.pem]\n"
          "                   [--mpeg4-file FILE] [--mount /path \"launch line\"]...\n");
  exit(2);
}

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  const char* port = "8554";
  const char* listen = "127.0.0.1";
  const char* user = NULL;
  const char* password = NULL;
  gboolean digest = FALSE, multicast = FALSE;
  Mount custom[16];
  int customCount = 0;
  const char* mpeg4File = NULL;
  const char* tlsCert = NULL;
  const char* tlsKey = NULL;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--port") && i + 1 < argc) {
      port = argv[++i];
    } else if (!strcmp(argv[i], "--listen") && i + 1 < argc) {
      listen = argv[++i];
    } else if (!strcmp(argv[i], "--user") && i + 1 < argc) {
      user = argv[++i];
    } else if (!strcmp(argv[i], "--password") && i + 1 < argc) {
      password = argv[++i];
    } else if (!strcmp(argv[i], "--digest")) {
      digest = TRUE;
    } else if (!strcmp(argv[i], "--mpeg4-file") && i + 1 < argc) {
      mpeg4File = argv[++i];
    } else if (!strcmp(argv[i], "--tls-cert") && i + 1 < argc) {
      tlsCert = argv[++i];
    } else if (!strcmp(argv[i], "--tls-key") && i + 1 < argc) {
      tlsKey = argv[++i];
    } else if (!strcmp(argv[i], "--multicast")) {
      multicast = TRUE;
    } else if (!strcmp(argv[i], "--mount") && i + 2 < argc && customCount < 16) {
      custom[customCount].path = argv[i + 1];
      custom[customCount].launch = argv[i + 2];
      ++customCount;
      i += 2;
    } else {
      Usage();
    }
  }
  if ((user == NULL) != (password == NULL)) Usage();
  if ((tlsCert == NULL) != (tlsKey == NULL)) Usage();

  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  GstRTSPServer* server = gst_rtsp_server_new();
  gst_rtsp_server_set_address(server, listen);
  gst_rtsp_server_set_service(server, port);
  GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);

  GstRTSPAuth* auth = NULL;
  if (user) {
    auth = gst_rtsp_auth_new();
    GstRTSPToken* token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING,
                                             "viewer", NULL);
    if (digest) {
      gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_DIGEST);
      gst_rtsp_auth_add_digest(auth, user, password, token);
    } else {
      gchar* basic = gst_rtsp_auth_make_basic(user, password);
      gst_rtsp_auth_add_basic(auth, basic, token);
      g_free(basic);
    }
    gst_rtsp_token_unref(token);
  }
  if (tlsCert) {
    GError* error = NULL;
    GTlsCertificate* certificate = g_tls_certificate_new_from_files(tlsCert, tlsKey, &error);
    if (certificate == NULL) {
      fprintf(stderr, "demo-camera: cannot load the TLS certificate: %s\n",
              error ? error->message : "unknown error");
      return 1;
    }
    if (auth == NULL) {
      /* TLS without users: everyone gets the viewer's role. */
      auth = gst_rtsp_auth_new();
      GstRTSPToken* token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING,
                                               "viewer", NULL);
      gst_rtsp_auth_set_default_token(auth, token);
      gst_rtsp_token_unref(token);
    }
    gst_rtsp_auth_set_tls_certificate(auth, certificate);
    g_object_unref(certificate);
  }
  if (auth) gst_rtsp_server_set_auth(server, auth);

  GstRTSPAddressPool* pool = NULL;
  if (multicast) {
    pool = gst_rtsp_address_pool_new();
    gst_rtsp_address_pool_add_range(pool, "224.3.0.1", "224.3.0.20", 5000, 5100, 1);
  }

  if (customCount == 0) {
    for (size_t i = 0; i < sizeof kDefaultMounts / sizeof *kDefaultMounts; ++i) {
      custom[customCount++] = kDefaultMounts[i];
    }
  }
  gchar* mpeg4Launch = NULL;
  if (mpeg4File && customCount < 16) {
    mpeg4Launch = g_strdup_printf(
        "( multifilesrc location=\"%s\" loop=true caps=video/mpeg,mpegversion=4,"
        "systemstream=false ! mpeg4videoparse ! video/mpeg,framerate=25/1 ! identity sync=true ! "
        "rtpmp4vpay name=pay0 pt=96 config-interval=1 )",
        mpeg4File);
    custom[customCount].path = "/mpeg4";
    custom[customCount].launch = mpeg4Launch;
    ++customCount;
  }
  const Mount* list = custom;
  const int count = customCount;
  for (int i = 0; i < count; ++i) {
    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(factory, list[i].launch);
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    /* Encoders refuse the time stamps that restart after a suspend; keep the media running. */
    gst_rtsp_media_factory_set_suspend_mode(factory, GST_RTSP_SUSPEND_MODE_NONE);
    if (pool) {
      gst_rtsp_media_factory_set_address_pool(factory, pool);
      /* Multicast only: the description then names the group, which is how a client learns
       * that the session is multicast. */
      gst_rtsp_media_factory_set_protocols(factory, GST_RTSP_LOWER_TRANS_UDP_MCAST);
    }
    if (auth) {
      gst_rtsp_media_factory_add_role(factory, "viewer", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS,
                                      G_TYPE_BOOLEAN, TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT,
                                      G_TYPE_BOOLEAN, TRUE, NULL);
    }
    gst_rtsp_mount_points_add_factory(mounts, list[i].path, factory);
  }
  g_object_unref(mounts);

  if (gst_rtsp_server_attach(server, NULL) == 0) {
    fprintf(stderr, "demo-camera: cannot listen on %s:%s\n", listen, port);
    return 1;
  }
  printf("READY %d\n", gst_rtsp_server_get_bound_port(server));
  fflush(stdout);
  g_main_loop_run(loop);
  return 0;
}
