import java.net.URI;
import java.net.http.HttpClient;
import java.net.http.HttpRequest;
import java.net.http.HttpResponse;

public class Main {
    public static void main(String[] args) throws Exception {
        HttpClient client = HttpClient.newHttpClient();
        // HttpClient sends the URL's host as Host and refuses one of a program's own; Molvek sends the one set here.
        HttpRequest request = HttpRequest.newBuilder()
            .uri(URI.create("http://127.0.0.1/cache"))
            .header("Content-Type", "text/plain")
            .method("PURGE", HttpRequest.BodyPublishers.ofString("first\nsecond \"#quoted\"#"))
            .build();

        HttpResponse<String> response = client.send(request, HttpResponse.BodyHandlers.ofString());
        System.out.println(response.statusCode());
        System.out.println(response.body());
    }
}
