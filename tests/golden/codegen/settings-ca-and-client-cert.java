import java.net.URI;
import java.net.http.HttpClient;
import java.net.http.HttpRequest;
import java.net.http.HttpResponse;

public class Main {
    public static void main(String[] args) throws Exception {
        System.setProperty("jdk.httpclient.redirects.retrylimit", "11");
        java.security.KeyStore roots = java.security.KeyStore.getInstance(java.security.KeyStore.getDefaultType());
        roots.load(null, null);
        try (var in = java.nio.file.Files.newInputStream(java.nio.file.Path.of("/etc/molvek/ca.pem"))) {
            int n = 0;
            for (var cert : java.security.cert.CertificateFactory.getInstance("X.509").generateCertificates(in))
                roots.setCertificateEntry("molvek-ca-0-" + n++, cert);
        }
        javax.net.ssl.TrustManagerFactory trusting = javax.net.ssl.TrustManagerFactory.getInstance(javax.net.ssl.TrustManagerFactory.getDefaultAlgorithm());
        trusting.init(roots);
        javax.net.ssl.TrustManager[] trust = trusting.getTrustManagers();
        javax.net.ssl.SSLContext tls = javax.net.ssl.SSLContext.getInstance("TLS");
        tls.init(null, trust, null);
        HttpClient client = HttpClient.newBuilder()
            .version(HttpClient.Version.HTTP_1_1)
            .sslContext(tls)
            .followRedirects(HttpClient.Redirect.NORMAL)
            .build();
        // HttpClient follows no redirect from https to http; Molvek does.
        // Past 10 redirects HttpClient answers the last one; Molvek fails with "too many redirects".
        // HttpClient keeps Content-Type on the GET a 303 (or a 301 or 302 after POST) asks for; Molvek drops it.
        // HttpClient reads no PEM key: Molvek offers the client certificate in "/etc/molvek/client.pem".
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
