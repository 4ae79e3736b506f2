import java.net.URI;
import java.net.http.HttpClient;
import java.net.http.HttpRequest;
import java.net.http.HttpResponse;
import java.nio.file.Files;
import java.nio.file.Path;
import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;

public class Main {
    public static void main(String[] args) throws Exception {
        System.setProperty("jdk.httpclient.redirects.retrylimit", "11");
        HttpClient client = HttpClient.newBuilder()
            .version(HttpClient.Version.HTTP_1_1)
            .followRedirects(HttpClient.Redirect.NORMAL)
            .build();
        String boundary = "----Molvek" + System.nanoTime();
        ByteArrayOutputStream body = new ByteArrayOutputStream();
        body.write(("--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + "title" + "\"\r\n\r\n" + "Report" + "\r\n").getBytes(StandardCharsets.UTF_8));
        Path file1 = Path.of("/tmp/up/report.pdf");
        body.write(("--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + "file" + "\"; filename=\"" + "report.pdf" + "\"\r\nContent-Type: " + "application/pdf" + "\r\n\r\n").getBytes(StandardCharsets.UTF_8));
        body.write(Files.readAllBytes(file1));
        body.write("\r\n".getBytes(StandardCharsets.UTF_8));
        body.write(("--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + "note" + "\"\r\n\r\n" + "@/etc/passwd" + "\r\n").getBytes(StandardCharsets.UTF_8));
        body.write(("--" + boundary + "--\r\n").getBytes(StandardCharsets.UTF_8));

        // HttpClient follows no redirect from https to http; Molvek does.
        // Past 10 redirects HttpClient answers the last one; Molvek fails with "too many redirects".
        // HttpClient keeps Content-Type on the GET a 303 (or a 301 or 302 after POST) asks for; Molvek drops it.
        // HttpClient's time limit bounds the wait for the response's headers; Molvek's bounds the whole send.
        HttpRequest request = HttpRequest.newBuilder()
            .uri(URI.create("https://api.example.com/upload"))
            .header("X-Trace", "1")
            .header("Content-Type", "multipart/form-data; boundary=" + boundary)
            .timeout(java.time.Duration.ofMillis(30000))
            .method("POST", HttpRequest.BodyPublishers.ofByteArray(body.toByteArray()))
            .build();

        HttpResponse<String> response = client.send(request, HttpResponse.BodyHandlers.ofString());
        System.out.println(response.statusCode());
        System.out.println(response.body());
    }
}
