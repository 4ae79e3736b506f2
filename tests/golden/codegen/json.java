import java.net.URI;
import java.net.http.HttpClient;
import java.net.http.HttpRequest;
import java.net.http.HttpResponse;

public class Main {
    public static void main(String[] args) throws Exception {
        HttpClient client = HttpClient.newBuilder()
            .version(HttpClient.Version.HTTP_1_1)
            .followRedirects(HttpClient.Redirect.NEVER)
            .build();
        // Redirects are not followed: the library would send "Authorization" on to another origin, which Molvek never does.
        // HttpClient's time limit bounds the wait for the response's headers; Molvek's bounds the whole send.
        HttpRequest request = HttpRequest.newBuilder()
            .uri(URI.create("https://api.example.com/users"))
            .header("Content-Type", "application/json; charset=utf-8")
            .header("Authorization", "Bearer abc")
            .timeout(java.time.Duration.ofMillis(30000))
            .method("POST", HttpRequest.BodyPublishers.ofString("{\"name\":\"Ada\",\"tags\":[\"a\",\"b\"],\"n\":1.5,\"big\":12345678901234,\"ok\":true,\"none\":null,\"empty\":{}}"))
            .build();

        HttpResponse<String> response = client.send(request, HttpResponse.BodyHandlers.ofString());
        System.out.println(response.statusCode());
        System.out.println(response.body());
    }
}
