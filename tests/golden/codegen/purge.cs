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
var request = new HttpRequestMessage(new HttpMethod("PURGE"), "http://127.0.0.1/cache");
request.Headers.TryAddWithoutValidation("Host", "cache");
request.Content = new StringContent("first\nsecond \"#quoted\"#");
request.Content.Headers.ContentType = MediaTypeHeaderValue.Parse("text/plain");

using var response = await client.SendAsync(request);
Console.WriteLine((int)response.StatusCode);
Console.WriteLine(await response.Content.ReadAsStringAsync());
