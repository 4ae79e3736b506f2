using System.Net.Http;
using System.Net.Http.Headers;

using var client = new HttpClient(new HttpClientHandler
{
    AllowAutoRedirect = true,
    MaxAutomaticRedirections = 10,
})
{
    Timeout = TimeSpan.FromMilliseconds(30000),
};
var request = new HttpRequestMessage(new HttpMethod("PUT"), "https://api.example.com/form");
request.Content = new FormUrlEncodedContent(new List<KeyValuePair<string, string>>
{
    new("a b", "c&d"),
    new("q", "x y*~"),
});
request.Content.Headers.ContentType = MediaTypeHeaderValue.Parse("application/x-www-form-urlencoded");

using var response = await client.SendAsync(request);
Console.WriteLine((int)response.StatusCode);
Console.WriteLine(await response.Content.ReadAsStringAsync());
