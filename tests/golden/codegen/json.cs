using System.Net.Http;
using System.Net.Http.Headers;

// Redirects are not followed: the library would send "Authorization" on to another origin, which Molvek never does.
using var client = new HttpClient(new HttpClientHandler
{
    AllowAutoRedirect = false,
})
{
    Timeout = TimeSpan.FromMilliseconds(30000),
};
var request = new HttpRequestMessage(new HttpMethod("POST"), "https://api.example.com/users");
request.Headers.TryAddWithoutValidation("Authorization", "Bearer abc");
request.Content = new StringContent("{\"name\":\"Ada\",\"tags\":[\"a\",\"b\"],\"n\":1.5,\"big\":12345678901234,\"ok\":true,\"none\":null,\"empty\":{}}");
request.Content.Headers.ContentType = MediaTypeHeaderValue.Parse("application/json; charset=utf-8");

using var response = await client.SendAsync(request);
Console.WriteLine((int)response.StatusCode);
Console.WriteLine(await response.Content.ReadAsStringAsync());
