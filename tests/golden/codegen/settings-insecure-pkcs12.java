import java.net.URI;
import java.net.http.HttpClient;
import java.net.http.HttpRequest;
import java.net.http.HttpResponse;

public class Main {
    public static void main(String[] args) throws Exception {
        System.setProperty("jdk.httpclient.redirects.retrylimit", "11");
        // The server's certificate is not checked, as Molvek does not check it for this host.
        javax.net.ssl.TrustManager[] trust = { new javax.net.ssl.X509TrustManager() {
            public void checkClientTrusted(java.security.cert.X509Certificate[] chain, String type) {}
            public void checkServerTrusted(java.security.cert.X509Certificate[] chain, String type) {}
            public java.security.cert.X509Certificate[] getAcceptedIssuers() { return new java.security.cert.X509Certificate[0]; }
        } };
        java.security.KeyStore identity = java.security.KeyStore.getInstance("PKCS12");
        try (var in = java.nio.file.Files.newInputStream(java.nio.file.Path.of("/etc/molvek/client.p12"))) {
            identity.load(in, "secret".toCharArray());
        }
        javax.net.ssl.KeyManagerFactory keys = javax.net.ssl.KeyManagerFactory.getInstance(javax.net.ssl.KeyManagerFactory.getDefaultAlgorithm());
        keys.init(identity, "secret".toCharArray());
        javax.net.ssl.SSLContext tls = javax.net.ssl.SSLContext.getInstance("TLS");
        tls.init(keys.getKeyManagers(), trust, null);
        HttpClient client = HttpClient.newBuilder()
            .version(HttpClient.Version.HTTP_1_1)
            .sslContext(tls)
            .followRedirects(HttpClient.Redirect.NORMAL)
            .build();
        // HttpClient follows no redirect from https to http; Molvek does.
        // Past 10 redirects HttpClient answers the last one; Molvek fails with "too many redirects".
        // HttpClient keeps Content-Type on the GET a 303 (or a 301 or 302 after POST) asks for; Molvek drops it.
        // HttpClient still checks that the certificate names the host (jdk.internal.httpclient.disableHostnameVerification); Molvek does not.
        // HttpClient's time limit bounds the wait for the response's headers; Molvek's bounds the whole send.
        HttpRequest request = HttpRequest.newBuilder()
            .uri(URI.create("https://api.example.com/users"))
            .header("Content-Type", "application/json")
            .timeout(java.time.Duration.ofMillis(30000))
            .method("POST", HttpRequest.BodyPublishers.ofString("{\"a\":1}"))
            .build();

        HttpResponse<String> response = client.send(request, HttpResponse.BodyHandlers.ofString());
        System.out.println(response.statusCode());
        System.out.println(response.body());
    }
}
