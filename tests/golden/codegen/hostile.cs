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
var request = new HttpRequestMessage(new HttpMethod("GET|touch pwned"), "https://x.test/it's?a=$(id)");
request.Headers.TryAddWithoutValidation("X-Ctl", "a\u0001\tb");
request.Content = new ByteArrayContent(System.Text.Encoding.UTF8.GetBytes("line1\r\nsays \"hi\" #`tick`\n"));

using var response = await client.SendAsync(request);
Console.WriteLine((int)response.StatusCode);
Console.WriteLine(await response.Content.ReadAsStringAsync());
