using System.Net.Http;
using System.Net.Http.Headers;

// HttpClient sends the proxy's credentials once the proxy asks (407); Molvek sends them at once.
using var client = new HttpClient(new HttpClientHandler
{
    AllowAutoRedirect = true,
    MaxAutomaticRedirections = 10,
    UseProxy = true,
    Proxy = new System.Net.WebProxy("http://proxy.test:3128") { Credentials = new System.Net.NetworkCredential("pro xy", "p@ss:w") },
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
