using System.Net.Http;
using System.Net.Http.Headers;

using var client = new HttpClient(new HttpClientHandler
{
    AllowAutoRedirect = true,
    MaxAutomaticRedirections = 10,
    UseProxy = false,
})
{
    Timeout = TimeSpan.FromMilliseconds(30000),
};
var request = new HttpRequestMessage(new HttpMethod("POST"), "https://api.example.com/users");
request.Content = new StringContent("{\"a\":1}");
request.Content.Headers.ContentType = MediaTypeHeaderValue.Parse("application/json");

using var response = await client.SendAsync(request);
Console.WriteLine((int)response.StatusCode);
Console.WriteLine(await response.Content.ReadAsStringAsync());
