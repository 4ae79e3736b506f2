using System.Net.Http;
using System.Net.Http.Headers;

// HttpClient takes no CA file here; Molvek also trusts "/etc/molvek/ca.pem".
using var client = new HttpClient(new HttpClientHandler
{
    AllowAutoRedirect = true,
    MaxAutomaticRedirections = 10,
    ClientCertificates = { System.Security.Cryptography.X509Certificates.X509Certificate2.CreateFromPemFile("/etc/molvek/client.pem", "/etc/molvek/client.key") },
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
